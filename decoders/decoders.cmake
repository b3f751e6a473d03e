# The capture decoders, generated from each register map device/maps/*.json
# (decoders/regmap_decoders.py): a sigrok protocol decoder stacked on the
# stock i2c decoder, in KESPCOMM_SIGROK_DECODERS_DIR/<device>/, and a
# Wireshark/tshark Lua dissector, KESPCOMM_WIRESHARK_PLUGINS_DIR/<device>.lua
# (<device> the map's device name in lower case). Installed where
# libsigrokdecode and Wireshark look for them.
find_program(KESPCOMM_DECODERS_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(KESPCOMM_DECODERS_PYTHON python3)
if(NOT KESPCOMM_DECODERS_PYTHON)
  message(WARNING "python3 not found: the capture decoders are not generated")
  return()
endif()

set(KESPCOMM_SIGROK_DECODERS_DIR ${CMAKE_BINARY_DIR}/decoders/sigrok)
set(KESPCOMM_WIRESHARK_PLUGINS_DIR ${CMAKE_BINARY_DIR}/decoders/wireshark)
set(KESPCOMM_WIRESHARK_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins CACHE STRING
  "Where the Lua dissectors are installed (relative to the prefix): Wireshark's global Lua plugins")

set(decoders_generator ${CMAKE_SOURCE_DIR}/decoders/regmap_decoders.py)
set(decoders_templates ${CMAKE_SOURCE_DIR}/decoders/sigrok_pd.py ${CMAKE_SOURCE_DIR}/decoders/wireshark.lua)
file(GLOB decoders_maps CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/device/maps/*.json)
list(FILTER decoders_maps EXCLUDE REGEX "/schema\\.json$")
set(decoders_outputs "")
foreach(decoders_map ${decoders_maps})
  # The decoder's name is the device's: read at configure time, again when the map changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${decoders_map})
  file(READ ${decoders_map} decoders_map_text)
  string(JSON decoders_device ERROR_VARIABLE decoders_json_error GET "${decoders_map_text}" device)
  if(decoders_json_error)
    message(FATAL_ERROR "${decoders_map}: no device name (${decoders_json_error})")
  endif()
  string(TOLOWER "${decoders_device}" decoders_id)
  set(decoders_sigrok_dir ${KESPCOMM_SIGROK_DECODERS_DIR}/${decoders_id})
  set(decoders_lua ${KESPCOMM_WIRESHARK_PLUGINS_DIR}/${decoders_id}.lua)
  add_custom_command(OUTPUT ${decoders_sigrok_dir}/__init__.py ${decoders_sigrok_dir}/pd.py ${decoders_lua}
    COMMAND ${KESPCOMM_DECODERS_PYTHON} ${decoders_generator} ${decoders_map}
      --sigrok ${decoders_sigrok_dir} --wireshark ${decoders_lua}
    DEPENDS ${decoders_generator} ${decoders_templates} ${decoders_map}
    COMMENT "Capture decoders of ${decoders_device} from ${decoders_map}")
  list(APPEND decoders_outputs ${decoders_sigrok_dir}/__init__.py ${decoders_sigrok_dir}/pd.py ${decoders_lua})
  install(FILES ${decoders_sigrok_dir}/__init__.py ${decoders_sigrok_dir}/pd.py
    DESTINATION ${CMAKE_INSTALL_DATADIR}/libsigrokdecode/decoders/${decoders_id})
  install(FILES ${decoders_lua} DESTINATION ${KESPCOMM_WIRESHARK_PLUGIN_INSTALL_DIR})
endforeach()
add_custom_target(kespcomm_decoders ALL DEPENDS ${decoders_outputs})

# The generator's refusals (pytest; skipped without it).
if(KESPCOMM_BUILD_TESTS AND NOT WIN32)
  add_test(NAME decoders.generator_refusals COMMAND sh -c
    "\"$0\" -c 'import pytest' 2>/dev/null || { echo 'pytest is not installed: skipped'; exit 77; }; exec \"$0\" -m pytest -q -p no:cacheprovider \"$1\""
    ${KESPCOMM_DECODERS_PYTHON} ${CMAKE_SOURCE_DIR}/decoders/test_regmap_decoders.py)
  set_tests_properties(decoders.generator_refusals PROPERTIES SKIP_RETURN_CODE 77)
endif()

// The register map: the console's model generated from it and the run-time
// reader decode the golden vectors alike (the console's texts as they were
// before the model was generated), and a map with errors is refused with
// its file, line and what is wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "device/qv6204.h"
#include "regtool/json_value.h"
#include "regtool/register_map.h"

namespace {

using kesp_json::Value;

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// string, not an error, so it is the callers that must notice.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parsed on the first call and kept in a static, so the pointers that find() gives the tests stay
// valid to the end of the run. A parse error is reported here without stopping the test; the
// ASSERT_NE on "names" or "values" in the callers does that.
const Value& vectors() {
    static const Value doc = [] {
        Value v;
        int line = 0;
        std::string error;
        EXPECT_TRUE(kesp_json::parse(file_text(KESPCOMM_SOURCE_DIR "/tests/qv6204_vectors.json"), v, line, error))
            << line << ": " << error;
        return v;
    }();
    return doc;
}

// The row must have the key, for find()'s result is used unchecked. With base 16, stoul takes the
// digits with or without 0x and throws if there are none.
unsigned hex_of(const Value& row, const char* key) { return std::stoul(row.find(key)->text, nullptr, 16); }

kesp_regmap::Map qv6204_map() {
    kesp_regmap::Map map;
    std::string error;
    EXPECT_TRUE(kesp_regmap::load_file(KESPCOMM_SOURCE_DIR "/device/maps/qv6204.json", map, error)) << error;
    return map;
}

TEST(GoldenVectors, TheGeneratedModelNamesEveryCodeAsTheConsoleDid) {
    const Value* names = vectors().find("names");
    ASSERT_NE(names, nullptr);
    ASSERT_GE(names->items.size(), 51u);  // 32 write codes, 19 read codes, and codes of none
    const kesp_regmap::Map map = qv6204_map();
    for (const Value& row : names->items) {
        const unsigned code = hex_of(row, "code");
        EXPECT_EQ(QV6204::regAddr_name(static_cast<uint8_t>(code)), row.find("name")->text) << std::hex << code;
        EXPECT_EQ(map.code_name(code), row.find("name")->text) << std::hex << code;
    }
}

// Three decoders meet in one row: the generated bitNames, the run-time console_text, and decode,
// whose parts are then compared one by one.
TEST(GoldenVectors, EveryBitAndEveryFifoTagDecodesAsTheConsoleDid) {
    const Value* values = vectors().find("values");
    ASSERT_NE(values, nullptr);
    const kesp_regmap::Map map = qv6204_map();
    for (const Value& row : values->items) {
        const unsigned code = hex_of(row, "code"), raw = hex_of(row, "raw");
        const std::string& text = row.find("text")->text;
        SCOPED_TRACE(row.find("code")->text + " " + row.find("raw")->text);
        EXPECT_EQ(QV6204::bitNames(static_cast<uint8_t>(code), static_cast<uint16_t>(raw)), text);
        const kesp_regmap::Register* reg = map.by_code(code);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(kesp_regmap::console_text(map, *reg, raw), text);
        const kesp_regmap::Decoded d = kesp_regmap::decode(map, *reg, raw);
        // Only fields that are not zero go into the text, in the order decode gives them. A row's
        // "fields" must therefore list just the set ones, in that same order, or the strings
        // differ.
        std::string set;
        for (const auto& [name, value] : d.fields)
            if (value) set += name + "=" + std::to_string(value) + " ";
        std::string expected;
        // A row without "fields" leaves the expected text empty, which means that no field may be
        // set.
        if (const Value* fields = row.find("fields"))
            for (const auto& [name, value] : fields->members)
                expected += name + "=" + std::to_string(static_cast<unsigned>(value.number)) + " ";
        EXPECT_EQ(set, expected);
        if (!reg->fifo) continue;
        const Value* channel = row.find("channel");
        // A channel that is not a JSON string stands for no channel: both sides then become the
        // empty name.
        EXPECT_EQ(d.channel ? d.channel->name : "", channel->kind == Value::Kind::string ? channel->text : "");
        EXPECT_EQ(d.data, static_cast<unsigned>(row.find("data")->number));
        const Value* value = row.find("value");
        // The presence of "value" in the row is itself checked: a reading without a converted
        // value must say so, not give a zero.
        EXPECT_EQ(d.has_value, value != nullptr);
        if (value) {
            EXPECT_EQ(d.value, value->number);
            EXPECT_EQ(d.unit, row.find("unit")->text);
        }
    }
}

TEST(GeneratedModel, ExpectedValuesAndConnectWritesComeFromTheMap) {
    const kesp_regmap::Map map = qv6204_map();
    uint16_t value = 0;
    EXPECT_TRUE(myDevice.Default_HIWIPE1(&value));
    EXPECT_EQ(value, 0xF0FF);  // its value after the setup writes, not the power-on 0xF000
    EXPECT_TRUE(myDevice.Default_FINE1(&value));
    EXPECT_EQ(value, 0xF0CC);
    EXPECT_TRUE(myDevice.Default_TH1(&value));
    // For TH1 the expected value is the map's own power-on value, read from the map so that the
    // two cannot drift apart.
    EXPECT_EQ(value, *map.find("TH1")->power_on);
    ASSERT_EQ(std::size(qv6204_map::setup_writes), 8u);
    EXPECT_EQ(qv6204_map::setup_writes[0].code, QV6204::wr_SSHUT);
    EXPECT_EQ(qv6204_map::setup_writes[0].value, QV6204::SSHUT_FBGon);
    EXPECT_EQ(qv6204_map::setup_writes[6].code, QV6204::wr_FINECALTHRU1);
    // The shift is the number of zero bits below the mask: 0x20 is 1 << 5.
    EXPECT_EQ(qv6204_map::HCFG_fields[4].shift, 5u);  // CkSel1, mask 0x20
}

// A small map whose lines the cases point at.
const char* const kSmallMap = R"({
  "format": "kespcomm-regmap",
  "version": 1,
  "device": "SMALL",
  "addresses_8bit": ["0x90"],
  "registers": [
    {"name": "A", "read": "0x01", "writes": [{"name": "A", "code": "0x01"}],
     "fields": [{"name": "X", "mask": "0x0003"},
                {"name": "Y", "mask": "0x0004"}]},
    {"name": "B", "read": "0x02"}
  ]
}
)";

// One edit of kSmallMap: the first occurrence of before is replaced by after, and loading the
// result must fail with error.
struct BadMap {
    const char* what;
    const char* before;
    const char* after;
    const char* error;  // the first line of the message
};

const BadMap kBadMaps[] = {
    {"unknown key", R"("mask": "0x0004"})", R"("mask": "0x0004", "colour": "red"})",
     "small.json:9: A field: unknown key 'colour'"},
    {"overlapping masks", R"("mask": "0x0004")", R"("mask": "0x0006")",
     "small.json:9: A.Y: the mask overlaps another field's"},
    {"mask beyond the width", R"("mask": "0x0004")", R"("mask": "0x10000")",
     "small.json:9: A.Y: the mask does not fit in 16 bits"},
    {"duplicate read code", R"("read": "0x02")", R"("read": "0x01")", "small.json:10: B: read code 0x01 is also A's"},
    {"bad JSON", R"("version": 1,)", R"("version": 1)", "small.json:4: bad JSON: ',' or '}' expected"},
    {"not hexadecimal", R"("read": "0x02")", R"("read": "2")",
     "small.json:10: B.read is not a number in hexadecimal (\"0x0FFF\")"},
};

TEST(MapErrors, AreRefusedWithFileLineAndWhatIsWrong) {
    kesp_regmap::Map map;
    std::string error;
    // The map must load unchanged first; only then does a refusal below come from the one edit.
    ASSERT_TRUE(kesp_regmap::load_text(kSmallMap, "small.json", map, error)) << error;
    ASSERT_EQ(map.registers.size(), 2u);
    for (const BadMap& bad : kBadMaps) {
        SCOPED_TRACE(bad.what);
        std::string text = kSmallMap;
        const size_t at = text.find(bad.before);
        // Stops if kSmallMap no longer holds the text to replace, since the case would then test
        // nothing.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(bad.before), bad.after);
        EXPECT_FALSE(kesp_regmap::load_text(text, "small.json", map, error));
        // Without a newline find gives npos, and substr then takes the whole message.
        EXPECT_EQ(error.substr(0, error.find('\n')), bad.error);
    }
}

TEST(MapErrors, DeepNestingAndUnclosedTextAreRefusedNotFollowed) {
    kesp_regmap::Map map;
    std::string error;
    // The parser has to give up at a depth limit: following 100000 brackets by recursion could use
    // up the stack.
    EXPECT_FALSE(kesp_regmap::load_text(std::string(100000, '['), "deep.json", map, error));
    EXPECT_EQ(error, "deep.json:1: bad JSON: nested too deeply");
    EXPECT_FALSE(kesp_regmap::load_text("{\"format\": \"kespcomm-re", "cut.json", map, error));
    EXPECT_EQ(error, "cut.json:1: bad JSON: a string is not closed");
}

TEST(OtherChip, TheGenericDevicesMapHasByteRegistersAndSignedUnits) {
    kesp_regmap::Map map;
    std::string error;
    ASSERT_TRUE(kesp_regmap::load_file(KESPCOMM_SOURCE_DIR "/device/maps/kespsim_generic.json", map, error)) << error;
    const kesp_regmap::Register* config = map.find("config");
    const kesp_regmap::Register* level = map.find("LEVEL");
    ASSERT_TRUE(config && level);
    EXPECT_EQ(config->width, 8u);
    EXPECT_FALSE(level->big_endian);
    const kesp_regmap::Decoded d = kesp_regmap::decode(map, *config, 0x87);
    ASSERT_EQ(d.fields.size(), 3u);
    EXPECT_EQ(d.fields[1].first, "Mode");
    EXPECT_EQ(d.fields[1].second, 3u);
    // As a signed 16-bit number 0xFFFE is -2, and it decodes to -1.0; taken as unsigned it would
    // be a large positive reading.
    EXPECT_EQ(kesp_regmap::decode(map, *level, 0xFFFE).value, -1.0);
    EXPECT_EQ(map.code_name(0x01), "rd_CONFIG");  // the same code reads and writes
}

}  // namespace

"""The package's own build backend (PEP 517 and PEP 660): pure Python, no other package needed.

kespcomm is plain Python files, so its wheel is a zip of them with the
metadata of pyproject.toml. Building needs nothing but the standard library:
``pip install ./python`` works offline, in a plain venv, with or without
build isolation.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent  # python/
PACKAGE = "kespcomm"
# The package's files: its modules, and a library dropped next to them.
PACKAGE_PATTERNS = ("*.py", "*.so", "*.dll")
# kesp-web's page, a folder of the package.
PAGE_FOLDER = "web_page"


def _project():
    """The [project] table of pyproject.toml."""
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib
        return tomllib.loads(text)["project"]
    except ImportError:  # before Python 3.11: the one-line forms that file uses
        table = text.split("[project]", 1)[1].split("\n[", 1)[0]
        project = {}
        for key, value in re.findall(r"^([A-Za-z-]+)\s*=\s*(.+)$", table, re.M):
            if value.startswith("{"):
                project[key] = dict(re.findall(r'(\w+)\s*=\s*"([^"]*)"', value))
            elif value.startswith("["):
                project[key] = re.findall(r'"([^"]*)"', value)
            else:
                project[key] = value.strip('"')
        return project


def _license_file():
    for folder in (ROOT, ROOT.parent):
        if (folder / "LICENSE").is_file():
            return folder / "LICENSE"
    return None


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project.get('description', '')}"]
    if "license" in project:
        lines.append(f"License: {project['license'].get('text', '')}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    if _license_file():
        lines.append("License-File: LICENSE")
    for extra, requirements in sorted(project.get("optional-dependencies", {}).items()):
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    return "\n".join(lines) + "\n"


def _package_files():
    folder = ROOT / PACKAGE
    return sorted({p for pattern in PACKAGE_PATTERNS for p in folder.glob(pattern) if p.is_file()})


def _page_files():
    folder = ROOT / PACKAGE / PAGE_FOLDER
    return sorted(p for p in folder.glob("*") if p.is_file() and p.suffix in (".html", ".js", ".css"))


def _entry_points(project):
    scripts = project.get("scripts", {})
    if not scripts:
        return None
    return ("[console_scripts]\n" + "".join(f"{name} = {target}\n" for name, target in sorted(scripts.items()))).encode()


def _map_files():
    """The register maps (kespcomm.regmap): the project's device/maps in the
    source tree, the package's maps/ folder in an sdist."""
    for folder in (ROOT.parent / "device" / "maps", ROOT / PACKAGE / "maps"):
        if folder.is_dir():
            return sorted(p for p in folder.glob("*.json") if p.is_file())
    return []


def _wheel_files():
    files = {f"{PACKAGE}/{p.name}": p.read_bytes() for p in _package_files()}
    files.update({f"{PACKAGE}/maps/{p.name}": p.read_bytes() for p in _map_files()})
    files.update({f"{PACKAGE}/{PAGE_FOLDER}/{p.name}": p.read_bytes() for p in _page_files()})
    return files


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, files):
    """A wheel of ``files`` (name in the wheel: bytes) with the metadata; returns its file name."""
    project = _project()
    dist = f"{project['name']}-{project['version']}"
    info = f"{dist}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata(project).encode()
    files[f"{info}/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: kespcomm_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    if _license_file():
        files[f"{info}/LICENSE"] = _license_file().read_bytes()
    if _entry_points(project):
        files[f"{info}/entry_points.txt"] = _entry_points(project)
    record = [_record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    name = f"{dist}-py3-none-any.whl"
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for member, data in files.items():
            entry = zipfile.ZipInfo(member, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _wheel_files())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel whose .pth file puts this folder on the path: the installed package is this tree's."""
    return _write_wheel(wheel_directory, {f"{PACKAGE}.pth": (str(ROOT) + os.linesep).encode()})


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    dist = f"{project['name']}-{project['version']}"
    name = f"{dist}.tar.gz"
    members = [ROOT / "pyproject.toml", Path(__file__)] + _package_files() + _page_files()
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path in members:
            sdist.add(path, f"{dist}/{path.relative_to(ROOT).as_posix()}")
        for path in _map_files():
            sdist.add(path, f"{dist}/{PACKAGE}/maps/{path.name}")
        if _license_file():
            sdist.add(_license_file(), f"{dist}/LICENSE")
        pkg_info = _metadata(project).encode()
        entry = tarfile.TarInfo(f"{dist}/PKG-INFO")
        entry.size = len(pkg_info)
        sdist.addfile(entry, io.BytesIO(pkg_info))
    return name

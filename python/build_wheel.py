"""Builds the binding's wheel with a library bundled, offline:

    python3 python/build_wheel.py LIBRARY OUT_DIR

LIBRARY is lanewire64.dll, lanewire32.dll, or a Linux library whose soname
is liblanewire.so.<major> of the project's version (a link such as
liblanewire.so is followed, and the wheel holds the file as
liblanewire.so.<major>). The wheel is built by the package's own backend,
wheel_backend.py, as `pip wheel --config-settings library=LIBRARY ./python`
builds it, and its path printed. An earlier lanewire wheel in OUT_DIR for the
same platform is replaced; those of other platforms stay, so the wheels of
several libraries can be built into one folder."""
import shutil
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import wheel_backend  # noqa: E402


def main(library: str, out_dir: str) -> None:
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out) as work:
        name = wheel_backend.build_wheel(work, {"library": library})
        platform = name.rsplit("-", 1)[1]  # the platform tag and ".whl"
        for earlier in out.glob("lanewire-*-" + platform):
            earlier.unlink()
        shutil.move(str(Path(work) / name), str(out / name))
    print(out / name)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])

"""Builds the binding's wheel with a library bundled, offline:

    python3 python/build_wheel.py LIBRARY OUT_DIR

LIBRARY is liblanewire.so.1, lanewire64.dll or lanewire32.dll (symbolic links
followed); the package is staged in OUT_DIR/stage with it beside the modules,
where `lanewire.load` looks first, and the wheel is written to OUT_DIR."""
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent
NAMES = ("liblanewire.so.1", "lanewire64.dll", "lanewire32.dll")


def main(library, out_dir):
    library, out_dir = Path(library), Path(out_dir)
    if library.name not in NAMES:
        raise SystemExit("build_wheel: %s is not one of %s" % (library, ", ".join(NAMES)))
    stage = out_dir / "stage"
    shutil.rmtree(stage, ignore_errors=True)
    for wheel in out_dir.glob("lanewire-*.whl"):
        wheel.unlink()
    shutil.copytree(SOURCE, stage, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    shutil.copyfile(library, stage / "lanewire" / library.name)  # the file itself, not a link
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation", "--no-index",
                    "--no-deps", "--wheel-dir", str(out_dir), str(stage)], check=True)
    wheel, = out_dir.glob("lanewire-*.whl")
    print(wheel)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])

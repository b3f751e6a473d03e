"""The kesp-web program's entry: says plainly what is missing when aiohttp is."""

import sys


def main(argv=None):
    try:
        from . import web
    except ModuleNotFoundError as exc:
        if exc.name != "aiohttp":
            raise
        print("kesp-web needs aiohttp: on Debian the package python3-aiohttp, with pip kespcomm[web]",
              file=sys.stderr)
        return 1
    return web.main(argv)


if __name__ == "__main__":
    sys.exit(main())

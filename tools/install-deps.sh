#!/usr/bin/env bash
# Installs what the build and the tests need, and only what is missing:
# Debian packages (through sudo when not root), then the project's virtual
# environment $VENV, made by $PYTHON, with the Python packages inside it.
# Debian packages come without their recommendations: singular's would pull
# in hundreds of packages, one of them an older Boost that displaces ours.
#   tools/install-deps.sh          what `make demo` and `make test` need
#   tools/install-deps.sh bench    also the peers that bench/ compares against
# Nothing is ever pip-installed into $PYTHON itself.
set -euo pipefail

PYTHON=${PYTHON:-python3}
VENV=${VENV:-.venv}
BUILD=${BUILD:-build/release}
extra=${1:-}

# Singular is also a test oracle: the Groebner tests compare bases with it.
debs="g++ make pkg-config libflint-dev libgmp-dev libtbb-dev libboost1.81-dev libgtest-dev ccache
      python3 python3-dev python3-venv python3-pip singular"
pips="scikit_build_core:scikit-build-core cmake:cmake ninja:ninja pytest:pytest sympy:sympy
      mpmath:mpmath"
if [ "$extra" = bench ]; then
  debs="$debs pari-gp"
  pips="$pips symengine:symengine gmpy2:gmpy2 flint:python-flint vegas:vegas numexpr:numexpr"
fi

missing=""
for p in $debs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if ! command -v apt-get >/dev/null; then
    echo "error: this is not a Debian-like system; install the equivalents of:$missing" >&2
    exit 1
  fi
  if [ "$(id -u)" = 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "error: missing Debian packages and no sudo to install them; as root, run:" >&2
    echo "  apt-get update && apt-get install -y$missing" >&2
    exit 1
  fi
  echo "installing Debian packages:$missing"
  if ! { "${as_root[@]}" apt-get update -qq &&
         "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
             apt-get install -y -qq --no-install-recommends $missing >/dev/null; }; then
    echo "error: could not install the Debian packages; as root, run:" >&2
    echo "  apt-get update && apt-get install -y$missing" >&2
    exit 1
  fi
fi

# The interpreter that makes the environment. Given one inside a virtual
# environment (this one, once activated), use the interpreter under it.
if ! base=$("$PYTHON" -c 'import os, sys
venv = sys.prefix != sys.base_prefix
print(os.path.realpath(sys._base_executable if venv else sys.executable))' 2>/dev/null); then
  echo "error: cannot run '$PYTHON'; install python3 (Debian: apt-get install python3) or set PYTHON=" >&2
  exit 1
fi
stamp="$VENV/.made-by"
if [ ! -x "$VENV/bin/python" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$base" ]; then
  echo "making the virtual environment $VENV with $base"
  rm -rf "$VENV"
  if ! "$base" -m venv "$VENV"; then
    rm -rf "$VENV"
    echo "error: '$base -m venv' failed; install the venv module (Debian: apt-get install python3-venv)" >&2
    exit 1
  fi
  echo "$base" > "$stamp"
  # A build tree configured against another interpreter's headers starts afresh.
  rm -f "$BUILD/CMakeCache.txt"
fi

need=""
for pair in $pips; do
  mod=${pair%%:*}; pkg=${pair#*:}
  # -I: not from the working directory, whose cmake/ is no Python package.
  "$VENV/bin/python" -I -c "import $mod" 2>/dev/null || need="$need $pkg"
done
if [ -n "$need" ]; then
  echo "installing Python packages into $VENV:$need"
  "$VENV/bin/python" -m pip install -q $need
fi

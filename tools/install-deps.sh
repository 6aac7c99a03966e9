#!/usr/bin/env bash
# Installs what the build and the tests need, and only what is missing.
set -euo pipefail

debs="g++ make pkg-config libflint-dev libgmp-dev libtbb-dev libboost1.81-dev libgtest-dev ccache"
missing=""
for p in $debs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing Debian packages:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi

PYTHON=${PYTHON:-python3}
# module name -> pip package
need=""
for pair in scikit_build_core:scikit-build-core cmake:cmake ninja:ninja pytest:pytest \
            sympy:sympy mpmath:mpmath; do
  mod=${pair%%:*}; pkg=${pair#*:}
  "$PYTHON" -c "import $mod" 2>/dev/null || need="$need $pkg"
done
if [ -n "$need" ]; then
  echo "installing Python packages:$need"
  "$PYTHON" -m pip install -q $need
fi

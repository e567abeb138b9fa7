# SPDX-License-Identifier: MIT
# The Debian packages the build and its tests need, in one place: scripts/build.sh
# installs them for the README's two commands, and .ci/run through it. Sourced by bash.
#
# sample_packages: what builds tracmeld and converts the sample, nothing else (Python
# writes the Debian packages' copyright file and changelog).
sample_packages=(cmake g++ make python3)

# test_packages: the rest of what every test needs, installed without the packages
# they recommend. Build and check tools (GoogleTest, Google Benchmark, clang-format,
# clang-tidy, cppcheck, git, which lists the sources); the manual pages and packages
# (groff and man format the pages, dpkg-dev gives cpack dpkg-shlibdeps and the tests
# dpkg-parsechangelog, file lets cpack find the binaries, lintian checks the packages,
# pkg-config builds against the installed library); FluidSynth and a small SoundFont
# play the output; strace drives the save's signal and sync tests and signals
# tracmeld-batch at known system calls; the Python module (pybind11 builds it,
# pytest, hypothesis and mido test it, Dask runs its collection recipe); debootstrap
# makes the bare Debian root that the README's commands are tried in; unzip, 7-Zip and
# bsdtar (libarchive-tools) read the zip that the page writes, in its browser test;
# MinGW-w64 (its posix thread model) cross-builds the Windows programs and DLL, and
# Wine runs them in the Windows tests.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy cppcheck git
    python3 groff-base man-db dpkg-dev file lintian pkg-config fluidsynth timgm6mb-soundfont strace
    python3-dev pybind11-dev python3-pybind11 python3-pytest python3-hypothesis python3-mido
    python3-dask python3-distributed python3-venv python3-build debootstrap
    unzip 7zip libarchive-tools g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64)

# page_packages: the web page and the npm package (emscripten builds the module,
# chromium runs the browser tests, the font shows the page's Japanese text), installed
# with the packages they recommend, which the browser has been tried with. Node.js from
# elsewhere may bring its own npm, which Debian's npm would conflict with.
page_packages=(nodejs emscripten chromium fonts-ipafont-gothic ca-certificates)
command -v npm >/dev/null 2>&1 || page_packages+=(npm)

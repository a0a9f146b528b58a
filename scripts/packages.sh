# Sourced by the scripts: makes sure the Debian packages a build needs are present.
# As root they are installed with apt-get; otherwise the exact command is printed.
lumivex_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get update -q && \
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" || return 1
    else
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get install -y ${missing[*]}"
        return 1
    fi
}

# What the library, its modules and the example host need to build: the compiler and build tools,
# and the engines of the format and colour-management modules.
LUMIVEX_HOST_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev
    liblcms2-dev)
# Everything else the test command builds: the tests, the benchmarks with their peer libraries
# (pixman, Leptonica, OpenCV with its object detection and contributed line detectors;
# libjpeg-turbo's own API for the planar-conversion peer of the document planes benchmark) and the
# format check.
LUMIVEX_BUILD_PACKAGES=("${LUMIVEX_HOST_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang-format
    libpixman-1-dev libleptonica-dev libopencv-imgproc-dev libopencv-photo-dev libopencv-contrib-dev
    libopencv-objdetect-dev libturbojpeg0-dev)
# Only the quality evaluations need these (the defect analyser's bench/defectquality_eval with its
# peers script, and the colour type detector's bench/colortype_eval, whose peer is ImageMagick's
# identify); neither the test command nor CI installs them.
LUMIVEX_EVALUATION_PACKAGES=(python3-opencv python3-skimage python3-shapely imagemagick)
# Only bench/passportcrop_bench's peer needs this: libtorch running the passport page network
# beside ours. The benchmark builds without it (ours alone); neither the test command nor CI
# installs it.
LUMIVEX_BENCHMARK_PACKAGES=(libtorch-dev)

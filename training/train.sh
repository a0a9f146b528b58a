#!/usr/bin/env bash
# Remakes the trained models of data/Image.Patterns: installs what the stages need when missing,
# builds the training-feature host, generates the labelled pictures, computes the rows through the
# engines' own functions, trains on one thread with fixed seeds, exports the model files and prints
# their SHA-256 (training/NOTES.md records the expected ones). CI never runs it.
#
#   training/train.sh [STAGE...]     stages: packages host data crop launch fastcrop passport install
#                                    evaluate blur
#                                    (default: all, in that order)
#
# LUMIVEX_TRAINING_DATA names the work folder (default build/training-data); it keeps the pictures
# and rows between runs, so a stage can be rerun alone; LUMIVEX_TRAINING_BUILD the build folder of
# the host (default build/training).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${LUMIVEX_TRAINING_DATA:-$root/build/training-data}
build=${LUMIVEX_TRAINING_BUILD:-$root/build/training}
host=$build/bin/lumivex-featurehost
python=/usr/bin/python3
# At most four processes make data; training runs on one thread, whatever the BLAS library.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
jobs=4

# The documentation packages whose PDFs the generator renders (training/generate/pages.py).
doc_packages=(gnucobol3 valgrind liblcms2-dev libtasn1-doc shared-mime-info fontconfig bzip2-doc zlib1g-dev)
tool_packages=(python3-numpy python3-opencv python3-sklearn python3-xgboost python3-torch poppler-utils cmake ninja-build g++
  libopencv-dev libbenchmark-dev)

# Pictures: kind split seed count. Seeds 1000-1999 are the evaluation's (generate.py --help).
pictures=(
  "photo train 1 1200" "scan train 2 500" "empty train 5 600"
  "photo validation 3 300" "scan validation 4 150" "empty validation 6 150"
  "spread train 8 700" "spread validation 9 150"
)

stage_packages() {
  local missing=()
  for package in "${tool_packages[@]}" "${doc_packages[@]}"; do
    dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    else
      echo "train.sh: missing packages; run: sudo apt-get install ${missing[*]}" >&2
      exit 1
    fi
  fi
}

stage_host() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVEX_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target lumivex_featurehost
}

# Makes the pictures of one "kind split seed count" unless its folder already holds them.
make_pictures() {
  local kind split seed count
  read -r kind split seed count <<<"$1"
  local folder=$data/$split-$kind
  if [[ -f $folder/.done ]] && [[ $(cat "$folder/.done") == "$1" ]]; then
    return
  fi
  rm -rf "$folder" "$data/rows/$split-$kind" "$data/rows/$split-$kind-passport"
  "$python" "$root/training/generate/generate.py" "$kind" --split "$split" --seed "$seed" --count "$count" \
    --out "$folder" --jobs "$jobs" --cache "$data/cache"
  echo "$1" >"$folder/.done"
}

stage_data() {
  for spec in "${pictures[@]}"; do
    make_pictures "$spec"
  done
}

stage_crop() {
  mkdir -p "$data/models" "$data/metrics"
  for kind in generic photo scan; do
    local file=$data/models/CropClassifier${kind^}.model
    "$python" "$root/training/crop/train.py" --host "$host" --data "$data" --kind "$kind" --out "$file" \
      --metrics "$data/metrics/crop-$kind.json"
  done
}

stage_launch() {
  mkdir -p "$data/models" "$data/metrics"
  "$python" "$root/training/launch/train.py" --host "$host" --data "$data" \
    --out "$data/models/CropLaunchCriteria.model" --metrics "$data/metrics/launch.json"
}

stage_fastcrop() {
  mkdir -p "$data/models" "$data/metrics"
  for speed in fast medium slow; do
    "$python" "$root/training/fastcrop/train.py" --host "$host" --data "$data" --speed "$speed" \
      --out "$data/models/FastCrop${speed^}.model" --metrics "$data/metrics/fastcrop-$speed.json"
  done
}

# The passport-pages networks; their figures are taken on held-out spreads (seed 1000, test split).
stage_passport() {
  mkdir -p "$data/models" "$data/metrics"
  make_pictures "spread test 1000 200"
  "$python" "$root/training/passport/train.py" --host "$host" --data "$data" \
    --out "$data/models/PassportPages.cnnmodel" --metrics "$data/metrics/passport.json"
}

stage_install() {
  mkdir -p "$root/data/Image.Patterns"
  cp "$data"/models/*.model "$data"/models/*.cnnmodel "$root/data/Image.Patterns/"
  (cd "$root/data/Image.Patterns" && sha256sum -- *)
}

# The held-out photographs of the evaluation (seeds 1000-1999 go with the test split only), and the
# document edges and the other crops on them beside OpenCV (bench/documentedges_eval).
stage_evaluate() {
  make_pictures "photo test 1000 300"
  "$python" "$root/training/evaluate/manifest.py" "$data/test-photo" >"$data/test-photo.manifest"
  cmake -S "$root" -B "$build" -DLUMIVEX_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target documentedges_eval
  "$build/bin/documentedges_eval" "$data/test-photo.manifest" | tee "$data/metrics/documentedges.md"
}

# The blur tree's slots: a stage of its own pages and rows (training/blur/NOTES.md).
stage_blur() {
  bash "$root/training/blur/train.sh"
}

stages=("$@")
((${#stages[@]})) || stages=(packages host data crop launch fastcrop passport install evaluate blur)
for stage in "${stages[@]}"; do
  case $stage in
    packages | host | data | crop | launch | fastcrop | passport | install | evaluate | blur) "stage_$stage" ;;
    *) echo "train.sh: unknown stage $stage" >&2; exit 2 ;;
  esac
done

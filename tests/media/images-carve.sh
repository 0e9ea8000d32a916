# The carving corpus: real sample files in an image of random filler
# (sourced by make-images.sh; runs in the media folder).
python3 "$here/make-carve-corpus.py" "$PWD"

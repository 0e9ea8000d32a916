# The carving corpus: real sample files in an image of random filler
# (sourced by make-images.sh; runs in the media folder).
python3 "$here/make-carve-corpus.py" "$PWD"
# Files of the formats no tool here writes, built from their structures.
python3 "$here/make-carve-synthetic.py" "$PWD"

# Audio and video for the media preview (sourced by make-images.sh), made
# by ffmpeg and put on FAT volumes by mkfs.fat and mtools; the originals
# stay in media-preview.d for the comparison.
#   media-preview.img  big.mp4 (about 40 MiB, index first), tail.mp4 (over
#                      15 MiB, index at the end), clip.avi, song.wav (over
#                      10 MiB), song.mp3 (about 3 MiB), Music/short.mp3
#   camera-card.img    an empty volume holding, in its free space, a camera
#                      movie written media first (make-camera-movie.py);
#                      media-preview.d/camera-rebuilt.mov is the movie put
#                      together again
{
  _m=media-preview.d
  if [ ! -s media-preview.img ] || [ ! -s camera-card.img ] || [ ! -s "$_m/camera-rebuilt.mov" ] \
     || [ media-preview.img -ot "$here/images-media-preview.sh" ] || [ camera-card.img -ot "$here/make-camera-movie.py" ]; then
    rm -rf "$_m" media-preview.img camera-card.img
    mkdir -p "$_m"
    _ff=(ffmpeg -nostdin -v error -y)
    _noise="nullsrc=s=320x240:r=25,geq=lum='random(1)*255':cb=128:cr=128"
    "${_ff[@]}" -f lavfi -i "$_noise" -f lavfi -i sine=frequency=330 -t 18 \
      -c:v mpeg4 -q:v 1 -c:a aac -movflags +faststart "$_m/big.mp4"
    "${_ff[@]}" -f lavfi -i "$_noise" -t 8 -c:v mpeg4 -q:v 1 "$_m/tail.mp4"
    "${_ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=550 -t 6 \
      -c:v mpeg4 -q:v 2 -c:a libmp3lame "$_m/clip.avi"
    "${_ff[@]}" -f lavfi -i sine=frequency=500:sample_rate=44100 -ac 2 -t 72 "$_m/song.wav"
    "${_ff[@]}" -f lavfi -i sine=frequency=660 -t 196 -c:a libmp3lame -b:a 128k "$_m/song.mp3"
    "${_ff[@]}" -f lavfi -i sine=frequency=770 -t 3 -c:a libmp3lame "$_m/short.mp3"
    mk_fat media-preview.img 128 32 MEDIA
    for f in big.mp4 tail.mp4 clip.avi song.wav song.mp3; do fat_put media-preview.img "$_m/$f" "$f"; done
    fat_mkdir media-preview.img Music
    fat_put media-preview.img "$_m/short.mp3" "Music/short.mp3"

    "${_ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 4 \
      -c:v mpeg4 -q:v 3 -c:a pcm_s16le -f mov -movflags +faststart "$_m/camera.mov"
    mk_fat camera-card.img 64 32 CARD
    fat_mkdir camera-card.img DCIM
    printf 'camera settings\n' > "$_m/settings.txt"
    fat_put camera-card.img "$_m/settings.txt" "DCIM/settings.txt"
    python3 "$here/make-camera-movie.py" "$_m/camera.mov" camera-card.img "$_m/camera-rebuilt.mov"
  fi
}

# Images for the sector layer and partition walks (sourced by make-images.sh).

# FAT volumes of each width.
mk_fat fat12.img 4 12 FAT12VOL
mk_fat fat16.img 64 16 FAT16VOL
mk_fat fat32.img 64 32 FAT32VOL -s 1
mk_fat fat32-8k.img 300 32 FAT32BIG -s 16

# 64 MiB of deterministic bytes for raw reads.
pattern_file pattern.img $((64 * 1024 * 1024)) sector-layer

# MBR: two primaries, an extended partition with two logical ones.
mk_partitioned mbr.img 64 'label: dos
start=2048, size=16384, type=c
start=18432, size=8192, type=7
start=26624, size=100000, type=5
start=28672, size=20480, type=83
start=51200, size=30000, type=6'
put_volume mbr.img 2048 fat12.img

# GPT with three partitions and a gap in the entry numbers.
mk_partitioned gpt.img 64 'label: gpt
start=2048, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4
start=10240, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
gpt.img5 : start=40960, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4'

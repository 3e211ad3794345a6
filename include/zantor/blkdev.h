// What the formatter's %pg reads of a block device: its disk, the disk's name and the
// partition number.
#pragma once

#include <zantor/types.h>

struct bdev_record;
struct disk_record;

struct disk_record *bdev_record_disk(const struct bdev_record *bdev);
// 0 for the whole disk.
u8 bdev_record_partno(const struct bdev_record *bdev);
const char *disk_record_name(const struct disk_record *disk);

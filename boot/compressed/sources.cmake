# Sources of the decompressor (besides head_32.S and the generated piggy.S).
set(BOOT_COMPRESSED_SOURCES
)

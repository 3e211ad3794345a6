/* The user-tier test program as a flat memory image (test image only). */
	.section .rodata, "a"
	.balign 4096
	.globl user_tier_image_start, user_tier_image_end
user_tier_image_start:
	.incbin USER_TIER_IMAGE
user_tier_image_end:
	.section .note.GNU-stack, "", @progbits

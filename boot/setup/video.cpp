// Text video modes: the standard 80x25 mode (request 0xFFFF), the 8-point font mode of 80x50 on
// VGA and 80x43 on EGA (0xFFFE), or the mode the firmware left (0x0F04). The resulting mode,
// cursor and geometry go to screen_info for the kernel's consoles. The interactive menu and the
// VESA and BIOS mode lists are not built: other requests keep the current mode.
#include "boot.h"

constexpr u16 VIDEO_REQUEST_NORMAL = 0xffff;
constexpr u16 VIDEO_REQUEST_EXTENDED = 0xfffe;
constexpr u16 VIDEO_80x25 = 0x0f00;
constexpr u16 VIDEO_8POINT = 0x0f01;
constexpr u16 VIDEO_CURRENT_MODE = 0x0f04;
constexpr u16 VIDEO_RECALC = 0x8000;   // ignored: every mode change here recomputes the geometry

enum adapter { ADAPTER_CGA, ADAPTER_EGA, ADAPTER_VGA };

// BIOS data area, segment 0x40 as offsets from segment 0.
constexpr u16 BDA_COLUMNS = 0x44a;
constexpr u16 BDA_ROWS_MINUS_1 = 0x484;
constexpr u16 BDA_CHAR_HEIGHT = 0x485;

static enum adapter video_adapter()
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ax = 0x1a00;   // display combination: VGA and later
	intcall(0x10, &ireg, &oreg);
	if (oreg.al == 0x1a && (oreg.bl == 0x07 || oreg.bl == 0x08))
		return ADAPTER_VGA;

	initregs(&ireg);
	ireg.ah = 0x12;     // EGA information; a CGA or MDA BIOS leaves BL alone
	ireg.bl = 0x10;
	intcall(0x10, &ireg, &oreg);
	return oreg.bl != 0x10 ? ADAPTER_EGA : ADAPTER_CGA;
}

struct text_mode {
	u8 mode;
	u8 page;
	u8 cols;
	u8 rows;
	u8 cursor_col;
	u8 cursor_row;
	u16 char_height;
};

static void read_mode(enum adapter adapter, struct text_mode *m)
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x0f;
	intcall(0x10, &ireg, &oreg);
	m->mode = oreg.al & 0x7f;
	m->cols = oreg.ah;
	m->page = oreg.bh;

	initregs(&ireg);
	ireg.ah = 0x03;
	ireg.bh = m->page;
	intcall(0x10, &ireg, &oreg);
	m->cursor_col = oreg.dl;
	m->cursor_row = oreg.dh;

	set_fs(0);
	if (adapter == ADAPTER_CGA) {
		m->rows = 25;
		m->char_height = 8;
	} else {
		m->rows = rdfs8(BDA_ROWS_MINUS_1) + 1;
		m->char_height = rdfs16(BDA_CHAR_HEIGHT);
	}
}

static void bios_set_mode(u8 mode)
{
	struct biosregs ireg;

	initregs(&ireg);
	ireg.ax = mode;
	intcall(0x10, &ireg, nullptr);
}

static void load_8x8_font()
{
	struct biosregs ireg;

	initregs(&ireg);
	ireg.ax = 0x1112;   // 8x8 font into block 0; the BIOS recomputes the rows
	intcall(0x10, &ireg, nullptr);

	initregs(&ireg);
	ireg.ah = 0x01;     // a cursor that fits an 8-line cell
	ireg.cx = 0x0607;
	intcall(0x10, &ireg, nullptr);
}

// ---- keeping the screen's text across a mode change --------------------------------------

struct saved_screen {
	u16 *data;   // in the heap, or null
	u8 cols, rows, cursor_col, cursor_row;
};

static u16 text_segment(u8 mode)
{
	return mode == 7 ? 0xb000 : 0xb800;
}

static void save_screen(const struct text_mode *m, struct saved_screen *s)
{
	u32 cells = static_cast<u32>(m->cols) * m->rows;
	u32 heap = reinterpret_cast<uintptr_t>(_end);

	s->data = nullptr;
	s->cols = m->cols;
	s->rows = m->rows;
	s->cursor_col = m->cursor_col;
	s->cursor_row = m->cursor_row;
	if (heap_end < heap || heap_end - heap < cells * 2)
		return;

	s->data = reinterpret_cast<u16 *>(heap);
	set_fs(text_segment(m->mode));
	for (u32 i = 0; i < cells; i++)
		s->data[i] = rdfs16(static_cast<u16>(i * 2));
}

static void restore_screen(const struct text_mode *m, const struct saved_screen *s)
{
	struct biosregs ireg;
	u8 row = s->cursor_row, col = s->cursor_col;

	if (s->data) {
		// Keep the bottom of the old screen when the new one has fewer rows.
		u8 skip = s->rows > m->rows ? s->rows - m->rows : 0;
		set_fs(text_segment(m->mode));
		for (u8 y = 0; y + skip < s->rows && y < m->rows; y++)
			for (u8 x = 0; x < s->cols && x < m->cols; x++)
				wrfs16(s->data[(y + skip) * s->cols + x],
				       static_cast<u16>((y * m->cols + x) * 2));
		row = row >= skip ? row - skip : 0;
	}
	if (row >= m->rows)
		row = m->rows - 1;
	if (col >= m->cols)
		col = m->cols - 1;

	initregs(&ireg);
	ireg.ah = 0x02;
	ireg.bh = m->page;
	ireg.dh = row;
	ireg.dl = col;
	intcall(0x10, &ireg, nullptr);
}

// ---- mode selection ----------------------------------------------------------------------

static bool is_80x25_text(const struct text_mode *m)
{
	return (m->mode == 3 || m->mode == 7) && m->cols == 80 && m->rows == 25;
}

// Sets the mode behind a normalised number; false when it names none of ours.
static bool set_mode(enum adapter adapter, u16 mode, struct text_mode *cur)
{
	struct saved_screen saved;
	u8 bios_mode = cur->mode == 7 ? 7 : 3;

	switch (mode) {
	case VIDEO_CURRENT_MODE:
		return true;
	case VIDEO_80x25:
		if (is_80x25_text(cur))
			return true;
		save_screen(cur, &saved);
		bios_set_mode(bios_mode);
		break;
	case VIDEO_8POINT:
		if (adapter == ADAPTER_CGA)
			return false;
		save_screen(cur, &saved);
		bios_set_mode(bios_mode);
		load_8x8_font();
		break;
	default:
		return false;
	}

	read_mode(adapter, cur);
	restore_screen(cur, &saved);
	read_mode(adapter, cur);
	return true;
}

void set_video()
{
	enum adapter adapter = video_adapter();
	u16 request = boot_params.hdr.video_mode_request;
	struct text_mode m;

	read_mode(adapter, &m);

	u16 mode = request;
	if (mode == VIDEO_REQUEST_NORMAL)
		mode = VIDEO_80x25;
	else if (mode == VIDEO_REQUEST_EXTENDED)
		mode = VIDEO_8POINT;
	mode &= ~VIDEO_RECALC;

	if (!set_mode(adapter, mode, &m))
		printf("Undefined video mode number: %x\n", request);

	struct screen_info *si = &boot_params.screen_info;
	si->cursor_col = m.cursor_col;
	si->cursor_row = m.cursor_row;
	si->video_page = m.page;
	si->video_mode = m.mode;
	si->video_cols = m.cols;
	si->video_lines = m.rows;
	si->char_height = m.char_height;
	if (adapter == ADAPTER_VGA)
		si->video_type = VIDEO_TYPE_VGA;
}

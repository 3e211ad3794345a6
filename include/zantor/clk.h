// Clock handles, as far as the formatter's %pC needs them.
#pragma once

struct clk;

const char *__clk_get_name(const struct clk *clk);

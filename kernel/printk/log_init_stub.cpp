// Formerly empty stand-ins of log_buf_setup and console_init; the kernel log now provides both
// (log_buf.cpp, console_init.cpp). Kept empty while the start-up source list still names it.

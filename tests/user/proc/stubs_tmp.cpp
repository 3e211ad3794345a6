#include "rows.h"
void rows_process(void) {}
void rows_signal(const struct flat_report *) {}
void rows_cred(void) {}
void rows_tls(void) {}
void rows_bad_input(void) {}

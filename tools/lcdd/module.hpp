// The symbols LCDd looks up in c350lcd.so. Functions carry the prefix "c350lcd_" (named by
// symbol_prefix), so that `close` and friends never stand in for the C library's. Cells count
// from 1, as LCDd passes them.
#pragma once
#include "tools/lcdd/lcdd_driver.hpp"

#define C350_LCDD_EXPORT __attribute__((visibility("default")))

extern "C" {
C350_LCDD_EXPORT extern const char* api_version;
C350_LCDD_EXPORT extern int stay_in_foreground;
C350_LCDD_EXPORT extern int supports_multiple;
C350_LCDD_EXPORT extern const char* symbol_prefix;

// init returns 0 when the panel (or trace) is ready, -1 after reporting what is wrong.
C350_LCDD_EXPORT int c350lcd_init(LcddDriver* drv);
C350_LCDD_EXPORT void c350lcd_close(LcddDriver* drv);
C350_LCDD_EXPORT int c350lcd_width(LcddDriver* drv);
C350_LCDD_EXPORT int c350lcd_height(LcddDriver* drv);
C350_LCDD_EXPORT int c350lcd_cellwidth(LcddDriver* drv);
C350_LCDD_EXPORT int c350lcd_cellheight(LcddDriver* drv);
C350_LCDD_EXPORT void c350lcd_clear(LcddDriver* drv);
C350_LCDD_EXPORT void c350lcd_flush(LcddDriver* drv);
C350_LCDD_EXPORT void c350lcd_string(LcddDriver* drv, int x, int y, const char* text);
C350_LCDD_EXPORT void c350lcd_chr(LcddDriver* drv, int x, int y, char c);
C350_LCDD_EXPORT void c350lcd_hbar(LcddDriver* drv, int x, int y, int len, int promille, int pattern);
C350_LCDD_EXPORT void c350lcd_vbar(LcddDriver* drv, int x, int y, int len, int promille, int pattern);
C350_LCDD_EXPORT int c350lcd_icon(LcddDriver* drv, int x, int y, int icon);
C350_LCDD_EXPORT void c350lcd_num(LcddDriver* drv, int x, int num);
C350_LCDD_EXPORT void c350lcd_heartbeat(LcddDriver* drv, int state);
C350_LCDD_EXPORT void c350lcd_set_contrast(LcddDriver* drv, int promille);
C350_LCDD_EXPORT int c350lcd_get_contrast(LcddDriver* drv);
C350_LCDD_EXPORT void c350lcd_backlight(LcddDriver* drv, int on);
C350_LCDD_EXPORT const char* c350lcd_get_info(LcddDriver* drv);
}

// Our declaration of what LCDd 0.5.9 (Debian 12) hands a driver module: the server's driver
// record, the entry points it looks up by name, and its log function. Written from the facts of
// LCDd's module interface (issue 13), not from LCDd's headers.
//
// LCDd dlopen()s DriverPath/NAME.so and looks each symbol up by name (first with the module's
// `symbol_prefix` in front, then without). Mandatory: the variables api_version ("0.5"),
// stay_in_foreground, supports_multiple and symbol_prefix, and the functions init and close.
#pragma once

extern "C" {

struct LcddDriver;

// The server's record of a loaded driver. All of it is pointers, in this order; the module only
// reads it. Members this module never calls are left untyped: only their place matters.
struct LcddDriver {
    // The module's own variables, as the server found them.
    char** api_version;
    int* stay_in_foreground;
    int* supports_multiple;
    char** symbol_prefix;

    // The module's functions, as the server found them (null where the module has none).
    void* init;
    void* close;
    void* width;
    void* height;
    void* clear;
    void* flush;
    void* string;
    void* chr;
    void* get_key;
    void* vbar;
    void* hbar;
    void* num;
    void* heartbeat;
    void* icon;
    void* cursor;
    void* set_char;
    void* get_free_chars;
    void* cellwidth;
    void* cellheight;
    void* get_contrast;
    void* set_contrast;
    void* get_brightness;
    void* set_brightness;
    void* backlight;
    void* output;
    void* get_info;

    // What the server gives the module.
    char* name;  // the driver's name: the configuration section of its keys
    char* filename;
    void* module_handle;
    void* private_data;  // what the module stored with store_private_ptr
    int (*store_private_ptr)(LcddDriver* drv, void* data);
    short (*config_get_bool)(const char* section, const char* key, int skip, short defaultValue);
    long (*config_get_int)(const char* section, const char* key, int skip, long defaultValue);
    double (*config_get_float)(const char* section, const char* key, int skip, double defaultValue);
    const char* (*config_get_string)(const char* section, const char* key, int skip,
                                     const char* defaultValue);
    int (*config_has_section)(const char* section);
    int (*config_has_key)(const char* section, const char* key);
    void* request_display_width;
    void* request_display_height;
};

// LCDd's log, exported by the server to its modules.
void report(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

// report() levels.
enum ReportLevel : int { RptCritical = 0, RptError = 1, RptWarning = 2, RptNotice = 3, RptInfo = 4, RptDebug = 5 };

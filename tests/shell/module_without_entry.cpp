// A loadable module that is not the application: it has an entry under another name only.
extern "C" __attribute__((visibility("default"))) int ov_other_entry(int, char**) { return 3; }

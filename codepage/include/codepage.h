// Code page conversion for record files.
#ifndef QEL_CODEPAGE_H
#define QEL_CODEPAGE_H

#ifdef __cplusplus
extern "C" {
#endif

// Converts `length` bytes at `buffer` in place from EBCDIC code page 037 to
// ISO-8859-1 (ASCII for every character ASCII has). Returns the bytes converted.
int toAscii(char *buffer, int length);

#ifdef __cplusplus
}
#endif

#endif

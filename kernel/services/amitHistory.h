// The memory integrity check's history, "/bd0/amitLog": one result
// character per run, newest last, at most the last 4000 kept.
#pragma once

constexpr const char* kAmitLogFile = "/bd0/amitLog";
constexpr int kAmitHistoryMax = 4000;

// Shows the last n characters (all kept when n is 0 or above the limit); 0.
int amitHistoryShow(int n);
// The text with a newline every 132 characters; with null, the key; 0.
int amitHistoryDisplay(const char* text);
// The last `max` bytes of the file into buffer (room for max + 1),
// terminated; bytes read or negative.
int amitHistoryRead(char* buffer, int max);
// Rewrites the file with the last `max` characters of text; bytes written
// or negative.
int amitHistoryWrite(const char* text, int max);
// Appends text to the terminated buffer, dropping its oldest characters so
// that at most max - 1 remain; the new length.
int amitHistoryAppend(char* buffer, int max, const char* text);
// Appends text to the file's history; the write's result.
int amitHistoryExtend(const char* text);

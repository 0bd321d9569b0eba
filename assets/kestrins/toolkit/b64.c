/* Base64 both ways. */
#include "oa.h"

/* With url set, the last two letters of the alphabet differ and no padding is written. "Man"
   becomes "TWFu". */
void b64_encode(buf *b, str bytes, int url) {
    const char *abc = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    u32 i = 0;
    for (; i + 3 <= bytes.n; i += 3) {
        /* The u8 casts keep bytes from 0x80 up from being sign-extended over their neighbours. */
        const u32 v = (u32)(u8)bytes.p[i] << 16 | (u32)(u8)bytes.p[i + 1] << 8 | (u8)bytes.p[i + 2];
        buf_ch(b, abc[v >> 18]);
        buf_ch(b, abc[(v >> 12) & 63]);
        buf_ch(b, abc[(v >> 6) & 63]);
        buf_ch(b, abc[v & 63]);
    }
    /* One byte left gives two letters, two give three: "M" becomes "TQ==", or "TQ" for url. */
    const u32 left = bytes.n - i;
    if (left) {
        const u32 v = (u32)(u8)bytes.p[i] << 16 | (left == 2 ? (u32)(u8)bytes.p[i + 1] << 8 : 0);
        buf_ch(b, abc[v >> 18]);
        buf_ch(b, abc[(v >> 12) & 63]);
        if (left == 2) buf_ch(b, abc[(v >> 6) & 63]);
        if (!url) buf_cstr(b, left == 2 ? "=" : "==");
    }
}

/* Takes both alphabets, even mixed in one text. */
static int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

int b64_decode(buf *b, str text) {
    text = str_trim(text);
    u32 n = text.n;
    while (n && text.p[n - 1] == '=') --n;
    /* A single letter left over carries six bits, too few for a byte. */
    if (text.n - n > 2 || n % 4 == 1) return 0;
    u32 acc = 0;
    int bits = 0;
    for (u32 i = 0; i < n; ++i) {
        const int v = value_of(text.p[i]);
        /* Bytes decoded before a bad letter stay in b. */
        if (v < 0) return 0;
        acc = acc << 6 | (u32)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            buf_ch(b, (char)((acc >> bits) & 0xff));
        }
    }
    return 1;
}

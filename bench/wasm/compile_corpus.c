// A large module for measuring compile speed: hundreds of copies of a few
// function shapes that real programs have (hashing loops, switches, values
// rotated through locals, float recurrences, sorting, recursion, calls
// between them), each copy with its own constants so none are alike.
// Built in parts, CORPUS_PART (1 to 9) naming each part's hundred copies,
// so that the build compiles them side by side.

#define EXPORT __attribute__((visibility("default")))

// The rotations in hash_N and mix_N rely on this being 32 bits wide: each pair of shift counts
// there adds up to 32.
typedef unsigned u32;
// Being unsigned, the sums in rotate_N wrap at 2^64 instead of overflowing; mix_N keeps only the
// low 32 bits of that result.
typedef unsigned long long u64;

// Input of walk_N, which only reads it. A null link ends a branch, so a leaf has both links null.
// A tree may be deeper than walk_N follows, since it stops past depth 40.
struct node {
    struct node* left;
    struct node* right;
    // Used twice at each node walk_N visits: as the op of step_N, where only its low four bits
    // count, and as raw bytes for hash_N, whose result thus depends on byte order. The length of 4
    // passed there is the size of this int.
    int value;
};

// N must be a bare decimal literal, as it is pasted into names and used unparenthesised in
// arithmetic. For N = 100, hash_100 rotates left by 100 % 13 + 1 = 10 bits, step_100 sends op 0 to
// case 4 because 100 & 15 is 4, and mix_100 runs (100 & 7) + 4 = 8 rounds. sort_N orders by value
// ^ N, so sort_100 puts 100 before 0; the second xor restores the stored value. hash_N, step_N and
// rotate_N must stay above walk_N and mix_N, which call them. Neither case 3 nor case 6 can divide
// by zero.
#define CORPUS_SHAPES(N)                                                                         \
    EXPORT u32 hash_##N(const unsigned char* p, int n) {                                                \
        u32 h = 2166136261u ^ N;                                                                 \
        for (int i = 0; i < n; ++i) {                                                            \
            h ^= p[i];                                                                           \
            h *= 16777619u + N;                                                                  \
            h = (h << (N % 13 + 1)) | (h >> (31 - N % 13));                                      \
        }                                                                                        \
        return h;                                                                                \
    }                                                                                            \
    EXPORT int step_##N(int op, int x, int y) {                                                         \
        switch ((op + N) & 15) {                                                                 \
        case 0: return x + y + N;                                                                \
        case 1: return x * 3 - y;                                                                \
        case 2: return (x ^ N) >> 2;                                                             \
        case 3: return y ? x / y : N;                                                            \
        case 4: return x < y ? x : y;                                                            \
        case 5: return x & (y | N);                                                              \
        case 6: return x % (y | 1);                                                              \
        case 7: return -x + N * 7;                                                               \
        case 8: return (x << 3) + (y >> 1);                                                      \
        case 9: return x == N ? y : x;                                                           \
        case 10: return (x + y) * (x - y);                                                       \
        default: return x - N;                                                                   \
        }                                                                                        \
    }                                                                                            \
    EXPORT u64 rotate_##N(int n) {                                                                      \
        u64 a = N, b = 1, c = 2, t;                                                              \
        for (int i = 0; i < n; ++i) {                                                            \
            t = a + b * 3 + c;                                                                   \
            a = b;                                                                               \
            b = c;                                                                               \
            c = t ^ (u64)N;                                                                      \
        }                                                                                        \
        return a + b + c;                                                                        \
    }                                                                                            \
    EXPORT double recur_##N(const double* v, int n) {                                                   \
        double s = 0, d = 1.0 + N * 1e-4;                                                        \
        for (int i = 0; i < n; ++i) {                                                            \
            s = s * d + v[i];                                                                    \
            if (s > 1e9) s = s / 3.0 - N;                                                        \
        }                                                                                        \
        return s;                                                                                \
    }                                                                                            \
    EXPORT void sort_##N(int* a, int n) {                                                               \
        for (int i = 1; i < n; ++i) {                                                            \
            int key = a[i] ^ N, j = i - 1;                                                       \
            while (j >= 0 && (a[j] ^ N) > key) {                                                 \
                a[j + 1] = a[j];                                                                 \
                --j;                                                                             \
            }                                                                                    \
            a[j + 1] = key ^ N;                                                                  \
        }                                                                                        \
    }                                                                                            \
    EXPORT int walk_##N(struct node* t, int depth) {                                                    \
        if (!t || depth > 40) return N;                                                          \
        int l = walk_##N(t->left, depth + 1), r = walk_##N(t->right, depth + 1);                \
        return step_##N(t->value, l, r) + (int)hash_##N((const unsigned char*)&t->value, 4);     \
    }                                                                                            \
    EXPORT u32 mix_##N(u32 a, u32 b, u32 c, u32 d) {                                                    \
        for (int round = 0; round < (N & 7) + 4; ++round) {                                      \
            a += b; d ^= a; d = (d << 16) | (d >> 16);                                           \
            c += d; b ^= c; b = (b << 12) | (b >> 20);                                           \
            a += b; d ^= a; d = (d << 8) | (d >> 24);                                            \
            c += d; b ^= c; b = (b << 7) | (b >> 25);                                            \
        }                                                                                        \
        return a ^ b ^ c ^ d ^ (u32)rotate_##N((int)(a & 15));                                   \
    }

// Each digit is pasted to the end of p, so p = 10 gives M(100) to M(109). M travels as a bare
// macro name and expands only here, once an argument list follows it.
#define CORPUS_10(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) M(p##8) M(p##9)
// Pastes the tens digit and leaves the units to CORPUS_10: p = 1 gives the prefixes 10 to 19,
// hence N from 100 to 199. Because p stands next to ##, it is not macro-expanded first; passing
// CORPUS_PART straight in would paste the tokens CORPUS_PART0, CORPUS_PART1 and so on.
#define CORPUS_100(M, p)                                                                         \
    CORPUS_10(M, p##0) CORPUS_10(M, p##1) CORPUS_10(M, p##2) CORPUS_10(M, p##3) CORPUS_10(M, p##4) \
    CORPUS_10(M, p##5) CORPUS_10(M, p##6) CORPUS_10(M, p##7) CORPUS_10(M, p##8) CORPUS_10(M, p##9)
// Expands the part's number before pasting digits to it.
#define CORPUS_PART_OF(M, p) CORPUS_100(M, p)

// The build must define CORPUS_PART as a single digit from 1 to 9. Part 1 covers N from 100 to 199
// and part 9 ends at 999, so no two parts export the same name and they can be linked together.
// Part 0 would not work: its numbers would start with 0 and be read as octal, where 008 is not a
// valid constant. Each copy yields seven functions, so a part holds 700.
CORPUS_PART_OF(CORPUS_SHAPES, CORPUS_PART)

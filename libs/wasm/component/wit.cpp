/*
 * Turns WIT text into packages, interfaces, worlds and types held in a Resolve. Resolve::add
 * parses each file into syntax trees whose nodes keep their source positions, merges the files'
 * own items into one package, and hands nested packages and then that package to a Resolver. The
 * Resolver looks names up on demand, so declarations may come in any order within a package, while
 * a package named by a path must have been added before. The parser records its first failure and
 * unwinds; the Resolver returns errors as results, and both end up as path, line and column text.
 */
#include "wasm/component/wit.hpp"

#include "wasm/component/limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace wasm::component::wit {

std::string PackageName::text() const {
    return version_text.empty() ? fmt::format("{}:{}", ns, name) : fmt::format("{}:{}@{}", ns, name, version_text);
}

// The prefix keeps functions of different kinds apart: a method `read` on `file` gives
// `[method]file.read`, and a free function `read` stays `read`. Resolver::interface checks for
// duplicate methods on these strings.
std::string Function::component_name() const {
    switch (kind) {
    case FuncKind::Freestanding: return name;
    case FuncKind::Constructor: return "[constructor]" + resource;
    case FuncKind::Method: return "[method]" + resource + "." + name;
    case FuncKind::Static: return "[static]" + resource + "." + name;
    }
    return name;
}

namespace {

// --- syntax tree ------------------------------------------------------------------

struct Pos {
    // Index into the file list given to Resolve::add. Resolver::fail uses it to find both the path
    // and the text.
    uint32_t file = 0;
    // Byte offset into that text. It is turned into a line and column when an error is reported,
    // so the trees stay small.
    uint32_t offset = 0;
};

// A type as written, with its names not yet looked up. The kind decides which of the other fields
// count; Resolver::type reads them by the same rule.
struct TypeExpr {
    enum class K : uint8_t { Named, Prim, List, FixedList, Option, Result, Tuple, Borrow, Stream, Future, Map };
    K k = K::Prim;
    Pos pos;
    // Set for Named; the other kinds leave it empty.
    std::string name;
    Prim prim = Prim::Bool;
    // Operands in source order: one for list, option and borrow, two for map, one or more for
    // tuple, none or one for stream and future.
    std::vector<TypeExpr> args;
    // Both flags are needed because args holds just the sides that were written: `result<_,
    // string>` has one argument with has_err set, and `result<string>` has one argument with
    // has_ok set.
    bool has_ok = false, has_err = false; // result
    // Element count of a FixedList, zero for other kinds.
    uint32_t length = 0;
};

struct FuncAst {
    // For a constructor this is the name of its resource, since the syntax gives it none of its
    // own.
    std::string name;
    Pos pos;
    FuncKind kind = FuncKind::Freestanding;
    bool async = false;
    std::vector<std::pair<std::string, TypeExpr>> params;
    std::vector<TypeExpr> result; // zero or one
};

// One definition of any kind. Records, variants, enums and flags fill cases, a resource fills
// methods, and an alias fills alias.
struct TypeItemAst {
    enum class K : uint8_t { Record, Variant, Enum, Flags, Resource, Alias };
    K k = K::Record;
    std::string name;
    Pos pos;
    std::vector<std::pair<std::string, std::vector<TypeExpr>>> cases; // zero or one type each
    // Exactly one for Alias, empty otherwise. A vector is used so that the absent case needs no
    // dummy type.
    std::vector<TypeExpr> alias;
    std::vector<FuncAst> methods;
};

// A reference to an interface or world. A bare name sets name alone; with full set, ns and pkg are
// filled too, and version when one was written.
struct PathAst {
    bool full = false;
    std::string ns, pkg, name, version;
    Pos pos;
    [[nodiscard]] std::string text() const {
        if (!full) return name;
        return version.empty() ? fmt::format("{}:{}/{}", ns, pkg, name) : fmt::format("{}:{}/{}@{}", ns, pkg, name, version);
    }
};

struct UseAst {
    PathAst path;
    // Without a rename, `as` holds the same text as name, so the resolver can bind `as` without
    // testing for it.
    struct Name { std::string name, as; Pos pos; };
    std::vector<Name> names;
};

struct InterfaceAst {
    std::string name;
    Pos pos;
    std::vector<UseAst> uses;
    // Types and functions in source order: index into types (>= 0) or functions (< 0, ~index).
    std::vector<TypeItemAst> types;
    std::vector<FuncAst> funcs;
    // A type, a function and another type give 0, -1, 1: the function has index 0, and ~0 is -1.
    // The complement lets function 0 be told from type 0.
    std::vector<int> order;
};

// One statement of a world. The kind selects the fields in use: path for imported or exported
// paths and for includes, name with func or inline_iface for named items, use and type for their
// own kinds.
struct WorldEntry {
    enum class K : uint8_t { ImportPath, ExportPath, ImportFunc, ExportFunc, ImportInline, ExportInline, Use, Type, Include };
    K k = K::ImportPath;
    std::string name;
    Pos pos;
    PathAst path;
    FuncAst func;
    std::vector<InterfaceAst> inline_iface; // exactly one for the inline kinds
    UseAst use;
    std::vector<TypeItemAst> type;           // exactly one for Type
    // Renames of an include, as pairs of the old name and the new one.
    std::vector<std::pair<std::string, std::string>> with;
};

struct WorldAst {
    std::string name;
    Pos pos;
    std::vector<WorldEntry> entries;
};

// Collects the items of one package. Resolve::add also uses it to merge several files, so named
// tells whether a declaration has been seen yet.
struct PackageAst {
    bool named = false;
    PackageName name;
    Pos pos;
    std::vector<InterfaceAst> interfaces;
    std::vector<WorldAst> worlds;
    // Each path with the local name it is bound to: the last part of the path, or the name after
    // `as`.
    std::vector<std::pair<PathAst, std::string>> top_uses;
};

// --- lexer and parser ---------------------------------------------------------------

struct Fail {
    // Where the message points; Resolve::add passes it on to Resolver::fail for formatting.
    Pos pos;
    std::string message;
};

// A recursive descent parser that works on the text directly, without a token list. Parsing
// methods move pos_ forward and return false once something has failed, with the details in
// failure. It holds a view of the source, so the text must outlive it.
class Parser {
public:
    Parser(std::string_view src, uint32_t file) : src_(src), file_(file) {}

    // One file: an optional package declaration, its items, and nested packages.
    bool file(PackageAst& main, std::vector<PackageAst>& nested) {
        skip();
        while (!at_end()) {
            // Kept from before the gates, because the word after them decides who parses the item.
            // If it is not `package`, the position goes back here.
            Pos before = here();
            // Read here to get past the gates to the keyword. package_item reads them again after
            // the rewind and acts on the result there.
            gates();
            if (failed()) return false;
            if (at_end()) break;
            skip();
            Pos p = here();
            std::string kw = ident_raw();
            if (failed()) return false;
            if (kw == "package") {
                PackageName n;
                if (!package_name(n)) return false;
                skip();
                // A brace opens a nested package with its own items; otherwise a semicolon must
                // follow and the declaration names the file's own package.
                if (peek_char() == '{') {
                    ++pos_;
                    PackageAst pkg;
                    pkg.named = true;
                    pkg.name = n;
                    pkg.pos = p;
                    while (!failed()) {
                        skip();
                        if (peek_char() == '}') {
                            ++pos_;
                            break;
                        }
                        // error returns nothing, so the comma makes the whole expression false.
                        // The same form is used throughout the parser.
                        if (at_end()) return error(here(), "expected `}` to close the package"), false;
                        if (!package_item(pkg)) return false;
                    }
                    nested.push_back(std::move(pkg));
                } else {
                    if (!expect(';')) return false;
                    // This covers one file. Different files may repeat the same declaration, which
                    // Resolve::add compares.
                    if (main.named) return error(p, "the file declares its package twice"), false;
                    main.named = true;
                    main.name = n;
                    main.pos = p;
                }
                continue;
            }
            // Goes back so that package_item sees the gates and the keyword from the start.
            pos_ = before.offset;
            if (!package_item(main)) return false;
            skip();
        }
        // Reaching the end is not enough: an unterminated comment also runs to the end, and leaves
        // a failure behind.
        return !failed();
    }

    // Holds the first failure. An empty message means that none has happened.
    Fail failure;

    [[nodiscard]] bool failed() const { return !failure.message.empty(); }

private:
    void error(Pos p, std::string m) {
        // Later errors are usually consequences of the first, so they are dropped. This lets
        // methods carry on for a few steps after a failure without spoiling the message.
        if (!failed()) failure = {p, std::move(m)};
    }
    Pos here() const { return {file_, uint32_t(pos_)}; }
    bool at_end() const { return pos_ >= src_.size(); }
    // Gives a zero character at the end, so callers can compare with an expected character without
    // a bounds check. Where the end itself matters they ask at_end.
    char peek_char() const { return pos_ < src_.size() ? src_[pos_] : '\0'; }

    // Moves over whitespace and comments. It can record a failure, so a caller that sees the end
    // of the text may still have an error to report.
    void skip() {
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (src_.substr(pos_, 2) == "//") {
                while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
            } else if (src_.substr(pos_, 2) == "/*") {
                // Block comments nest in WIT.
                int depth = 0;
                // Remembered so that the error points to where the comment opens, not to the end
                // of the file.
                size_t start = pos_;
                while (pos_ < src_.size()) {
                    if (src_.substr(pos_, 2) == "/*") ++depth, pos_ += 2;
                    else if (src_.substr(pos_, 2) == "*/") {
                        pos_ += 2;
                        if (--depth == 0) break;
                    } else ++pos_;
                }
                if (depth != 0) return error({file_, uint32_t(start)}, "unterminated block comment");
            } else {
                return;
            }
        }
    }

    static bool id_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    // `_` is never valid in a name but is read as part of one, so the error names the whole word.
    static bool id_char(char c) { return id_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

    // An identifier or keyword, `%` escapes kept out; explicit tells whether `%` was used.
    std::string ident_raw(bool* explicit_id = nullptr) {
        skip();
        // Taken before the `%`, so an error about an escaped name points to the escape.
        Pos p = here();
        bool esc = peek_char() == '%';
        if (esc) ++pos_;
        if (!id_start(peek_char())) {
            error(p, at_end() ? "expected an identifier, found the end of the file"
                              : fmt::format("expected an identifier, found `{}`", token_text()));
            return {};
        }
        size_t start = pos_;
        while (pos_ < src_.size() && id_char(src_[pos_])) ++pos_;
        std::string s(src_.substr(start, pos_ - start));
        // Written on success alone; id starts its own flag at false for that reason.
        if (explicit_id) *explicit_id = esc;
        return s;
    }

    static bool is_keyword(std::string_view s) {
        static const std::set<std::string_view> kw = {
            "use", "type", "func", "u8", "u16", "u32", "u64", "s8", "s16", "s32", "s64", "f32", "f64", "char", "bool",
            "string", "record", "enum", "flags", "variant", "resource", "static", "interface", "world", "import", "export",
            "package", "constructor", "include", "with", "as", "async", "stream", "future", "own", "borrow", "list",
            "option", "result", "tuple", "map", "from", "error-context"};
        return kw.count(s) > 0;
    }

    // A name: kebab case, keywords only when escaped with `%`.
    std::string id() {
        skip();
        Pos p = here();
        bool esc = false;
        std::string s = ident_raw(&esc);
        if (failed()) return s;
        if (!esc && is_keyword(s)) {
            error(p, fmt::format("`{}` is a keyword; write `%{}` to use it as a name", s, s));
            return s;
        }
        // The escape lifts the keyword check but not the rules for labels.
        if (!valid_label(s)) error(p, fmt::format("`{}` is not a valid name: names are kebab case", s));
        return s;
    }

    // Describes what stands at the current position for an error message, without moving: a whole
    // word, the arrow `->`, or a single character.
    std::string token_text() const {
        if (at_end()) return "end of file";
        size_t e = pos_;
        if (id_char(src_[e])) {
            while (e < src_.size() && id_char(src_[e])) ++e;
        } else {
            e = pos_ + 1;
            if (src_.substr(pos_, 2) == "->") e = pos_ + 2;
        }
        return std::string(src_.substr(pos_, e - pos_));
    }

    // Skips whitespace and comments first, and that skip stays even when the character does not
    // match. Callers may therefore look at peek_char right after a failed eat.
    bool eat(char c) {
        skip();
        if (peek_char() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Matches plain text with no word boundary, which suits `->`. Words go through eat_word, so
    // that a longer name starting with a keyword is not split.
    bool eat(std::string_view s) {
        skip();
        if (src_.substr(pos_, s.size()) == s) {
            pos_ += s.size();
            return true;
        }
        return false;
    }
    // Like eat, but a mismatch is an error. If a failure is already recorded, that one is kept.
    bool expect(char c) {
        if (eat(c)) return true;
        error(here(), fmt::format("expected `{}`, found `{}`", c, token_text()));
        return false;
    }
    bool expect(std::string_view s) {
        if (eat(s)) return true;
        error(here(), fmt::format("expected `{}`, found `{}`", s, token_text()));
        return false;
    }
    bool peek_word(std::string_view w) {
        skip();
        size_t save = pos_;
        // An escaped word is a name even when it spells a keyword, so it matches no keyword here.
        if (peek_char() == '%') return false;
        if (!id_start(peek_char())) return false;
        size_t e = pos_;
        while (e < src_.size() && id_char(src_[e])) ++e;
        // Compares the whole word: asking for `list` at `list-of` gives false.
        bool ok = src_.substr(save, e - save) == w;
        return ok;
    }
    bool eat_word(std::string_view w) {
        if (!peek_word(w)) return false;
        // peek_word has skipped the blanks already, so pos_ stands on the first letter of the
        // word.
        pos_ += w.size();
        return true;
    }

    // Takes the longest run of characters that a version may hold, so `;`, `)` or `{` ends it, and
    // then checks the run as a semantic version. The text is returned as spelled because package
    // identity depends on it.
    std::string version() {
        skip();
        size_t start = pos_;
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (id_char(c) || c == '.' || c == '+') ++pos_;
            else break;
        }
        // `@1.0.0.{name}`: the dot before the brace belongs to the use.
        while (pos_ > start && src_[pos_ - 1] == '.') --pos_;
        std::string v(src_.substr(start, pos_ - start));
        if (!parse_semver(v)) error({file_, uint32_t(start)}, fmt::format("`{}` is not a valid semantic version", v));
        return v;
    }

    // Gates: true when the item is unstable (its feature is not enabled, so it is left out).
    bool gates() {
        // Once set it stays set, so one unstable gate is enough to leave out an item that also
        // carries a `since` gate. After an error the value means nothing, and callers test
        // failed() first.
        bool unstable = false;
        for (;;) {
            skip();
            if (peek_char() != '@') return unstable;
            Pos p = here();
            ++pos_;
            std::string g = ident_raw();
            if (failed()) return unstable;
            if (!expect('(')) return unstable;
            // This gate takes a quoted string where the others take a field and a value. The
            // string is passed over and not kept.
            if (g == "external-id") {
                skip();
                if (!expect('"')) return unstable;
                while (!at_end() && src_[pos_] != '"') ++pos_;
                if (!expect('"')) return unstable;
            } else {
                std::string field = ident_raw();
                if (!expect('=')) return unstable;
                if (g == "unstable" && field == "feature") {
                    (void)id();
                    // There is no list of enabled features here, so an item behind this gate is
                    // left out whatever the feature is called. The name is read just to check its
                    // form.
                    unstable = true;
                } else if ((g == "since" || g == "deprecated") && field == "version") {
                    (void)version();
                } else {
                    error(p, fmt::format("unknown gate `@{}({} = ...)`", g, field));
                    return unstable;
                }
            }
            if (!expect(')')) return unstable;
        }
    }

    // Keeps the version twice: the spelled text, which text() and lookups compare, and the parsed
    // form.
    bool package_name(PackageName& n) {
        n.ns = id();
        if (!expect(':')) return false;
        n.name = id();
        if (eat('@')) {
            n.version_text = version();
            n.version = parse_semver(n.version_text);
        }
        return !failed();
    }

    bool path(PathAst& p) {
        skip();
        p.pos = here();
        std::string first = id();
        if (failed()) return false;
        if (peek_char() == ':') {
            ++pos_;
            p.full = true;
            p.ns = first;
            p.pkg = id();
            if (!expect('/')) return false;
            p.name = id();
            if (peek_char() == '@') {
                ++pos_;
                p.version = version();
            }
        } else {
            p.name = first;
        }
        return !failed();
    }

    // An unstable interface or world is still parsed in full, since the parser has to find its
    // end, and is then not stored. Syntax errors inside it therefore still count.
    bool package_item(PackageAst& pkg) {
        bool unstable = gates();
        if (failed()) return false;
        Pos p = here();
        if (eat_word("interface")) {
            InterfaceAst i;
            i.pos = p;
            i.name = id();
            if (!expect('{') || !interface_body(i)) return false;
            if (!unstable) pkg.interfaces.push_back(std::move(i));
            return true;
        }
        if (eat_word("world")) {
            WorldAst w;
            w.pos = p;
            w.name = id();
            if (!expect('{') || !world_body(w)) return false;
            if (!unstable) pkg.worlds.push_back(std::move(w));
            return true;
        }
        if (eat_word("use")) {
            PathAst path_ast;
            if (!path(path_ast)) return false;
            // Without `as`, the interface is known by the last part of its path.
            std::string as = path_ast.name;
            if (eat_word("as")) as = id();
            if (!expect(';')) return false;
            pkg.top_uses.emplace_back(std::move(path_ast), as);
            return true;
        }
        skip();
        error(here(), fmt::format("expected `interface`, `world`, `use` or `package`, found `{}`", token_text()));
        return false;
    }

    bool use_item(UseAst& u) {
        if (!path(u.path)) return false;
        if (!expect('.') || !expect('{')) return false;
        // At least one name is needed, as the body runs before the test. After a comma the loop
        // looks for the closing brace, which permits a trailing comma.
        do {
            skip();
            UseAst::Name n;
            n.pos = here();
            n.name = id();
            n.as = n.name;
            if (eat_word("as")) n.as = id();
            if (failed()) return false;
            u.names.push_back(std::move(n));
        } while (eat(',') && (skip(), peek_char() != '}'));
        return expect('}') && expect(';');
    }

    // Starts after the opening brace and takes the closing one. An item that is neither a `use`
    // nor a type definition is read as a function.
    bool interface_body(InterfaceAst& i) {
        for (;;) {
            skip();
            if (eat('}')) return true;
            if (at_end()) return error(here(), "expected `}` to close the interface"), false;
            bool unstable = gates();
            if (failed()) return false;
            if (eat_word("use")) {
                UseAst u;
                if (!use_item(u)) return false;
                if (!unstable) i.uses.push_back(std::move(u));
                continue;
            }
            std::vector<TypeItemAst> t;
            if (type_item(t)) {
                // Must come before t.front(): type_item also returns true for a definition that
                // failed to parse, and t is then empty.
                if (failed()) return false;
                if (!unstable) {
                    // The size before the push is the index that the new type gets.
                    i.order.push_back(int(i.types.size()));
                    i.types.push_back(std::move(t.front()));
                }
                continue;
            }
            if (failed()) return false;
            FuncAst f;
            if (!func_item(f)) return false;
            if (!unstable) {
                // The complement marks a function: the first one is stored as -1, the second as
                // -2.
                i.order.push_back(~int(i.funcs.size()));
                i.funcs.push_back(std::move(f));
            }
        }
    }

    bool func_item(FuncAst& f) {
        skip();
        f.pos = here();
        f.name = id();
        if (!expect(':')) return false;
        return func_type(f);
    }

    // Called with the colon already taken, and for static functions with `static` taken as well.
    bool func_type(FuncAst& f) {
        f.async = eat_word("async");
        if (!eat_word("func")) return error(here(), fmt::format("expected `func`, found `{}`", token_text())), false;
        return params_and_result(f);
    }

    // Shared by functions and constructors, which have no `func` keyword. It also takes the
    // closing semicolon.
    bool params_and_result(FuncAst& f) {
        if (!expect('(')) return false;
        skip();
        if (!eat(')')) {
            do {
                skip();
                // Accepts a trailing comma, as in `(a: u32,)`. The empty list `()` is handled
                // before the loop.
                if (peek_char() == ')') break;
                std::string n = id();
                if (!expect(':')) return false;
                TypeExpr t;
                if (!type(t)) return false;
                f.params.emplace_back(std::move(n), std::move(t));
            } while (eat(','));
            if (!expect(')')) return false;
        }
        if (eat("->")) {
            TypeExpr t;
            if (!type(t)) return false;
            f.result.push_back(std::move(t));
        }
        return expect(';');
    }

    // Returns false without an error when the next item is not a type definition.
    bool type_item(std::vector<TypeItemAst>& out) {
        // True means that a definition was begun, not that it succeeded: on an error it returns
        // true with out left empty, so callers check failed() before they read out.
        skip();
        TypeItemAst t;
        t.pos = here();
        if (eat_word("record")) {
            t.k = TypeItemAst::K::Record;
            t.name = id();
            if (!expect('{')) return true;
            // Testing for the brace at the top permits an empty body and a trailing comma. Whether
            // an empty body is allowed depends on the kind, and Resolver::type_item decides it.
            while (!eat('}')) {
                std::string n = id();
                if (!expect(':')) return true;
                TypeExpr ty;
                if (!type(ty)) return true;
                t.cases.push_back({n, {std::move(ty)}});
                // Without a comma this was the last field, so the closing brace must follow.
                if (!eat(',')) {
                    if (!expect('}')) return true;
                    break;
                }
            }
        } else if (eat_word("variant")) {
            t.k = TypeItemAst::K::Variant;
            t.name = id();
            if (!expect('{')) return true;
            while (!eat('}')) {
                std::string n = id();
                // Stays empty for a case without a payload.
                std::vector<TypeExpr> ty(0);
                if (eat('(')) {
                    ty.emplace_back();
                    if (!type(ty.back()) || !expect(')')) return true;
                }
                t.cases.push_back({n, std::move(ty)});
                if (!eat(',')) {
                    if (!expect('}')) return true;
                    break;
                }
                // Stops at a bad case name that is followed by a comma, which the checks above let
                // through.
                if (failed()) return true;
            }
        } else if (eat_word("enum") || eat_word("flags")) {
            // Both words lead here and eat_word has already moved past them, so the word is read
            // again from the position where the definition starts.
            t.k = src_.substr(t.pos.offset, 4) == "enum" ? TypeItemAst::K::Enum : TypeItemAst::K::Flags;
            t.name = id();
            if (!expect('{')) return true;
            while (!eat('}')) {
                std::string n = id();
                if (failed()) return true;
                t.cases.push_back({n, {}});
                if (!eat(',')) {
                    if (!expect('}')) return true;
                    break;
                }
            }
        } else if (eat_word("type")) {
            t.k = TypeItemAst::K::Alias;
            t.name = id();
            if (!expect('=')) return true;
            t.alias.emplace_back();
            if (!type(t.alias.back()) || !expect(';')) return true;
        } else if (eat_word("resource")) {
            t.k = TypeItemAst::K::Resource;
            t.name = id();
            // A resource has either a body or a plain semicolon; both forms make the same kind of
            // item.
            if (eat('{')) {
                for (;;) {
                    skip();
                    if (eat('}')) break;
                    if (at_end()) return error(here(), "expected `}` to close the resource"), true;
                    bool unstable = gates();
                    if (failed()) return true;
                    FuncAst f;
                    skip();
                    f.pos = here();
                    if (eat_word("constructor")) {
                        f.kind = FuncKind::Constructor;
                        // The name serves error messages. component_name builds a constructor's
                        // name from its resource.
                        f.name = t.name;
                        if (!params_and_result(f)) return true;
                    } else {
                        f.name = id();
                        if (!expect(':')) return true;
                        // `static` stands after the colon, as in `open: static func()`. A function
                        // in a resource without it is a method and gets `self` during resolution.
                        f.kind = eat_word("static") ? FuncKind::Static : FuncKind::Method;
                        if (!func_type(f)) return true;
                    }
                    // A method behind an unstable gate is dropped alone; the resource and its
                    // other methods stay.
                    if (!unstable) t.methods.push_back(std::move(f));
                }
            } else if (!expect(';')) {
                return true;
            }
        } else {
            return false;
        }
        out.push_back(std::move(t));
        return true;
    }

    bool type(TypeExpr& t, uint32_t depth = 0) {
        skip();
        t.pos = here();
        // Each level of operands adds one to depth, so this bounds the recursion on input such as
        // a long chain of `list<list<`.
        if (depth > limits::kMaxTypeDepth) return error(t.pos, "the type nests too deeply"), false;
        static const std::pair<std::string_view, Prim> prims[] = {
            {"bool", Prim::Bool}, {"s8", Prim::S8}, {"u8", Prim::U8}, {"s16", Prim::S16}, {"u16", Prim::U16},
            {"s32", Prim::S32}, {"u32", Prim::U32}, {"s64", Prim::S64}, {"u64", Prim::U64}, {"f32", Prim::F32},
            {"f64", Prim::F64}, {"float32", Prim::F32}, {"float64", Prim::F64}, {"char", Prim::Char},
            {"string", Prim::String}, {"error-context", Prim::ErrorContext}};
        // These words are tried before names. An escaped `%string` matches none of them and falls
        // through to Named at the end.
        for (const auto& [w, p] : prims) {
            if (eat_word(w)) {
                t.k = TypeExpr::K::Prim;
                t.prim = p;
                return true;
            }
        }
        // For types with exactly one operand. The reference from args.back() stays valid during
        // the recursion, because the nested call adds to the child's own args.
        auto one = [&](TypeExpr::K k) {
            t.k = k;
            if (!expect('<')) return false;
            t.args.emplace_back();
            if (!type(t.args.back(), depth + 1)) return false;
            return expect('>');
        };
        if (eat_word("list")) {
            t.k = TypeExpr::K::List;
            if (!expect('<')) return false;
            t.args.emplace_back();
            if (!type(t.args.back(), depth + 1)) return false;
            if (eat(',')) {
                skip();
                size_t s = pos_;
                while (pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '9') ++pos_;
                if (s == pos_) return error(here(), "expected the list length"), false;
                // The kind changes once a length has been found: `list<u8>` stays List, and
                // `list<u8, 4>` becomes FixedList with length 4.
                t.k = TypeExpr::K::FixedList;
                t.length = uint32_t(std::min<size_t>(std::stoull(std::string(src_.substr(s, std::min<size_t>(pos_ - s, 10)))), UINT32_MAX));
            }
            return expect('>');
        }
        if (eat_word("option")) return one(TypeExpr::K::Option);
        if (eat_word("borrow")) return one(TypeExpr::K::Borrow);
        if (eat_word("stream") || eat_word("future")) {
            // Told apart by reading the source again at the start of the type, as the word has
            // been taken already.
            t.k = src_.substr(t.pos.offset, 6) == "stream" ? TypeExpr::K::Stream : TypeExpr::K::Future;
            // The operand is optional: a bare `stream` or `future` leaves args empty.
            if (!eat('<')) return true;
            t.args.emplace_back();
            if (!type(t.args.back(), depth + 1)) return false;
            return expect('>');
        }
        if (eat_word("tuple")) {
            t.k = TypeExpr::K::Tuple;
            if (!expect('<')) return false;
            do {
                skip();
                // Accepts a trailing comma, and also lets `tuple<>` reach the clearer error below.
                if (peek_char() == '>') break;
                t.args.emplace_back();
                if (!type(t.args.back(), depth + 1)) return false;
            } while (eat(','));
            if (t.args.empty()) return error(t.pos, "a tuple needs at least one element"), false;
            return expect('>');
        }
        if (eat_word("map")) {
            t.k = TypeExpr::K::Map;
            if (!expect('<')) return false;
            // Sized up front, so both operands have their place before either is parsed.
            t.args.resize(2);
            if (!type(t.args[0], depth + 1) || !expect(',') || !type(t.args[1], depth + 1)) return false;
            return expect('>');
        }
        if (eat_word("result")) {
            t.k = TypeExpr::K::Result;
            // A bare `result` has neither side, and both flags stay false.
            if (!eat('<')) return true;
            skip();
            // The underscore counts as a placeholder only when it stands alone. In `_x` it belongs
            // to a word, which then goes to type() and is reported as a whole.
            if (peek_char() == '_' && (pos_ + 1 >= src_.size() || !id_char(src_[pos_ + 1]))) {
                ++pos_;
            } else {
                t.args.emplace_back();
                if (!type(t.args.back(), depth + 1)) return false;
                t.has_ok = true;
            }
            if (eat(',')) {
                t.args.emplace_back();
                if (!type(t.args.back(), depth + 1)) return false;
                t.has_err = true;
            } else if (!t.has_ok) {
                return error(here(), "`result<_>` needs an error type: write `result`"), false;
            }
            return expect('>');
        }
        // A word that is no built-in type is taken as a name here. Whether it exists is known only
        // during resolution.
        t.k = TypeExpr::K::Named;
        t.name = id();
        return !failed();
    }

    bool world_body(WorldAst& w) {
        for (;;) {
            skip();
            if (eat('}')) return true;
            if (at_end()) return error(here(), "expected `}` to close the world"), false;
            bool unstable = gates();
            if (failed()) return false;
            WorldEntry e;
            skip();
            e.pos = here();
            bool imp = false;
            // The assignment inside the condition records which of the two words matched, since
            // both share this branch.
            if ((imp = eat_word("import")) || eat_word("export")) {
                skip();
                size_t save = pos_;
                bool esc = peek_char() == '%';
                // The word may start a path or name an item, and that is not known yet. It is read
                // raw, and the keyword check waits for the branch that applies.
                std::string first = esc ? id() : ident_raw();
                if (failed()) return false;
                skip();
                // Separates two uses of the colon. `import a: func()` has a space after it and
                // `import a:func()` has a keyword, so both name an item; in `import a:b/c` a word
                // and a slash follow, so it is a path.
                if (peek_char() == ':' && !(pos_ + 1 < src_.size() && id_start(src_[pos_ + 1]) && !esc && path_follows())) {
                    ++pos_;
                    e.name = first;
                    if (!esc && is_keyword(first)) return error(e.pos, fmt::format("`{}` is a keyword; write `%{}` to use it as a name", first, first)), false;
                    skip();
                    if (eat_word("interface")) {
                        e.k = imp ? WorldEntry::K::ImportInline : WorldEntry::K::ExportInline;
                        e.inline_iface.emplace_back();
                        // An inline interface has no name of its own and takes the name of the
                        // item.
                        e.inline_iface.back().name = e.name;
                        e.inline_iface.back().pos = e.pos;
                        if (!expect('{') || !interface_body(e.inline_iface.back())) return false;
                    } else {
                        e.k = imp ? WorldEntry::K::ImportFunc : WorldEntry::K::ExportFunc;
                        e.func.pos = e.pos;
                        e.func.name = e.name;
                        if (!func_type(e.func)) return false;
                    }
                } else {
                    // Goes back to the first word so that path() reads the reference from its
                    // start and sets its position.
                    pos_ = save;
                    e.k = imp ? WorldEntry::K::ImportPath : WorldEntry::K::ExportPath;
                    if (!path(e.path) || !expect(';')) return false;
                }
            } else if (eat_word("use")) {
                e.k = WorldEntry::K::Use;
                if (!use_item(e.use)) return false;
            } else if (eat_word("include")) {
                e.k = WorldEntry::K::Include;
                if (!path(e.path)) return false;
                if (eat_word("with")) {
                    if (!expect('{')) return false;
                    do {
                        skip();
                        if (peek_char() == '}') break;
                        std::string a = id();
                        if (!eat_word("as")) return error(here(), fmt::format("expected `as`, found `{}`", token_text())), false;
                        std::string b = id();
                        e.with.emplace_back(a, b);
                    } while (eat(','));
                    if (!expect('}')) return false;
                    // After the closing brace of `with` the semicolon is optional.
                    eat(';');
                } else if (!expect(';')) {
                    return false;
                }
            } else {
                e.k = WorldEntry::K::Type;
                if (!type_item(e.type)) {
                    // Any earlier failure is kept, and the general message is given only when
                    // there is none.
                    if (!failed())
                        error(here(), fmt::format("expected `import`, `export`, `use`, `include` or a type, found `{}`", token_text()));
                    return false;
                }
                if (failed()) return false;
            }
            // A gated entry has been parsed to its end by now, and is left out here.
            if (!unstable) w.entries.push_back(std::move(e));
        }
    }

    // After `import ns` and a colon: true when this is `ns:pkg/iface`, not `name: func`.
    bool path_follows() const {
        // Looks ahead without moving; pos_ must be on the colon. For `:b/c` the word is `b` and
        // the next character is a slash, so the answer is true.
        size_t p = pos_ + 1;
        while (p < src_.size() && id_char(src_[p])) ++p;
        std::string_view word = src_.substr(pos_ + 1, p - pos_ - 1);
        if (word == "func" || word == "async" || word == "interface") return false;
        return p < src_.size() && src_[p] == '/';
    }

    std::string_view src_;
    uint32_t file_;
    size_t pos_ = 0;
};

// --- resolution ----------------------------------------------------------------------

class Resolver {
public:
    // Both arguments are kept by reference: r receives the results, and files supplies paths and
    // text for errors. The states and lookups below belong to one package, so Resolve::add makes a
    // fresh Resolver for each nested one.
    Resolver(Resolve& r, const std::vector<std::pair<std::string, std::string>>& files) : r_(r), files_(files) {}

    // Counts from the start of the text to the offset. With `ab`, a newline and `cd`, offset 4
    // passes the newline and one more character and gives 2:2. Columns count bytes. Resolve::add
    // uses it for parser failures as well.
    std::unexpected<Error> fail(Pos p, std::string message) {
        const std::string& text = files_[p.file].second;
        uint32_t line = 1, col = 1;
        for (uint32_t i = 0; i < p.offset && i < text.size(); ++i) {
            if (text[i] == '\n') line++, col = 1;
            else col++;
        }
        return err(fmt::format("{}:{}:{}: {}", files_[p.file].first, line, col, message));
    }

    // Adds one parsed package and gives its index. The tree must stay in place while this runs,
    // since scopes keep pointers into it.
    Result<uint32_t> package(PackageAst& ast) {
        if (!ast.named) return fail(ast.pos, "the package has no `package` declaration");
        if (r_.find_package(ast.name.text())) return fail(ast.pos, fmt::format("the package `{}` is defined twice", ast.name.text()));
        // Taken before the push, so it is the index of the new package. The entry is added empty,
        // and its lists grow as interfaces and worlds are finished.
        pkg_ = uint32_t(r_.packages.size());
        r_.packages.push_back(Package{ast.name, {}, {}});
        ast_ = &ast;
        iface_state_.assign(ast.interfaces.size(), {});
        world_state_.assign(ast.worlds.size(), {});
        // Interfaces and worlds share one set of names, so a world may not be called like an
        // interface of the same package.
        std::set<std::string> names;
        for (const auto& i : ast.interfaces)
            if (!names.insert(i.name).second) return fail(i.pos, fmt::format("the interface `{}` is defined twice", i.name));
        for (const auto& w : ast.worlds)
            if (!names.insert(w.name).second) return fail(w.pos, fmt::format("`{}` is defined twice", w.name));
        // An interface that an earlier one needed is already done; the call then just returns its
        // stored index.
        for (size_t i = 0; i < ast.interfaces.size(); ++i) {
            auto r = local_interface(i, ast.interfaces[i].pos);
            if (!r) return std::unexpected(r.error());
        }
        for (size_t i = 0; i < ast.worlds.size(); ++i) {
            auto r = local_world(i, ast.worlds[i].pos);
            if (!r) return std::unexpected(r.error());
        }
        return pkg_;
    }

private:
    struct State {
        // In progress is what reveals a cycle: reaching such an item again means that it depends
        // on itself.
        int stage = 0; // 0 not started, 1 in progress, 2 done
        uint32_t index = 0;
    };

    // Names visible inside one interface or world.
    struct Scope {
        // Names already bound to a type, whether declared here or brought in by a `use`.
        std::map<std::string, TypeId> types;
        // Declared types by name, pointing into the syntax tree. Entries stay after they are
        // resolved, but lookups try types first.
        std::map<std::string, const TypeItemAst*> pending;
        // Above zero once work on a name has begun, which is how a type that contains itself is
        // found.
        std::map<std::string, int> resolving;
        // When set, receives each name in the order in which it is bound, so a type comes after
        // those it is built from.
        std::vector<std::pair<std::string, TypeId>>* order = nullptr;
        // Empty for a world, whose types belong to no interface.
        std::optional<uint32_t> owner_iface;
        // Interfaces that the `use` statements draw on, without repeats. A world leaves it null
        // and imports its sources itself.
        std::vector<uint32_t>* depends = nullptr;
    };

    // Resolves an interface at its first request and remembers the index. A `use` of a later
    // interface works for this reason.
    Result<uint32_t> local_interface(size_t i, Pos from) {
        State& st = iface_state_[i];
        if (st.stage == 2) return st.index;
        if (st.stage == 1) return fail(from, fmt::format("the interface `{}` depends on itself", ast_->interfaces[i].name));
        // Must be set before the call below, which can come back here through a `use`.
        st.stage = 1;
        auto r = interface(ast_->interfaces[i], pkg_);
        if (!r) return r;
        iface_state_[i] = {2, *r};
        // Appended on completion, so an interface stands after those of the same package that it
        // uses, whatever the source order.
        r_.packages[pkg_].interfaces.push_back(*r);
        return r;
    }

    // Works like local_interface; the recursion here comes from `include`.
    Result<uint32_t> local_world(size_t i, Pos from) {
        State& st = world_state_[i];
        if (st.stage == 2) return st.index;
        if (st.stage == 1) return fail(from, fmt::format("the world `{}` includes itself", ast_->worlds[i].name));
        st.stage = 1;
        auto r = world(ast_->worlds[i]);
        if (!r) return r;
        world_state_[i] = {2, *r};
        r_.packages[pkg_].worlds.push_back(*r);
        return r;
    }

    Result<uint32_t> interface_path(const PathAst& p) {
        if (!p.full) {
            for (size_t i = 0; i < ast_->interfaces.size(); ++i)
                if (ast_->interfaces[i].name == p.name) return local_interface(i, p.pos);
            // If no interface of the package has the name, a top-level `use` may have bound it to
            // a full path, which is then followed.
            for (const auto& [path, as] : ast_->top_uses)
                if (as == p.name && path.full) return interface_path(path);
            return fail(p.pos, fmt::format("the interface `{}` does not exist in this package", p.name));
        }
        // The parsed version is left empty because text() reads the spelled one.
        PackageName pn{p.ns, p.pkg, {}, p.version};
        // A full path to the package being resolved is treated as local. Its list in the Resolve
        // holds finished interfaces only, so a lookup there could miss one that has yet to be
        // resolved.
        if (pn.text() == ast_->name.text()) {
            PathAst local = p;
            local.full = false;
            return interface_path(local);
        }
        auto pkg = r_.find_package(pn.text());
        if (!pkg) return fail(p.pos, fmt::format("the package `{}` is not known; add it before this one", pn.text()));
        auto i = r_.find_interface(*pkg, p.name);
        if (!i) return fail(p.pos, fmt::format("the package `{}` has no interface `{}`", pn.text(), p.name));
        return *i;
    }

    Result<uint32_t> world_path(const PathAst& p) {
        PackageName pn{p.ns, p.pkg, {}, p.version};
        // As for interfaces, the own package is searched in the syntax tree, so that a later world
        // can be resolved on demand.
        if (!p.full || pn.text() == ast_->name.text()) {
            for (size_t i = 0; i < ast_->worlds.size(); ++i)
                if (ast_->worlds[i].name == p.name) return local_world(i, p.pos);
            return fail(p.pos, fmt::format("the world `{}` does not exist in this package", p.name));
        }
        auto pkg = r_.find_package(pn.text());
        if (!pkg) return fail(p.pos, fmt::format("the package `{}` is not known; add it before this one", pn.text()));
        for (uint32_t w : r_.packages[*pkg].worlds)
            if (r_.worlds[w].name == p.name) return w;
        return fail(p.pos, fmt::format("the package `{}` has no world `{}`", pn.text(), p.name));
    }

    // Binds the names of one `use` in the scope s and notes in used where each came from. If
    // source is given, it receives the interface index.
    Result<void> uses(const UseAst& u, Scope& s, std::map<std::string, std::pair<uint32_t, std::string>>& used,
                      uint32_t* source = nullptr) {
        auto from = interface_path(u.path);
        if (!from) return std::unexpected(from.error());
        if (source) *source = *from;
        // The reference holds for the whole loop, as nothing in it adds an interface.
        // interface_path has finished the source, so its list of types is complete.
        const Interface& src = r_.interfaces[*from];
        for (const auto& n : u.names) {
            // The list includes names that the source itself got from a `use`, so a type can be
            // passed along through several interfaces.
            auto it = std::find_if(src.types.begin(), src.types.end(), [&](const auto& t) { return t.first == n.name; });
            if (it == src.types.end())
                return fail(n.pos, fmt::format("the interface `{}` has no type `{}`", r_.interface_name(*from), n.name));
            if (s.types.count(n.as)) return fail(n.pos, fmt::format("the name `{}` is defined twice", n.as));
            // The same id is bound, not a copy, so the type stays identical under both names.
            s.types[n.as] = it->second;
            if (s.order) s.order->emplace_back(n.as, it->second);
            used[n.as] = {*from, n.name};
            // Lists the source once, even when several names or statements draw on it.
            if (s.depends && std::find(s.depends->begin(), s.depends->end(), *from) == s.depends->end())
                s.depends->push_back(*from);
        }
        return {};
    }

    // Gives the owning or borrowing handle type of a resource. The result is remembered, so
    // repeated uses within this Resolver share one id.
    TypeId handle(Kind k, TypeId resource) {
        auto& memo = k == Kind::Own ? own_ : borrow_;
        if (auto it = memo.find(resource); it != memo.end()) return it->second;
        TypeDef d;
        d.kind = k;
        d.a = resource;
        TypeId id = r_.types.add(std::move(d));
        memo[resource] = id;
        return id;
    }

    // The named type as declared (a resource stays a resource).
    Result<TypeId> named(const std::string& name, Pos pos, Scope& s) {
        if (auto it = s.types.find(name); it != s.types.end()) return it->second;
        auto p = s.pending.find(name);
        if (p == s.pending.end()) return fail(pos, fmt::format("the type `{}` does not exist", name));
        // The first visit reads 0 and goes on. In `record a { x: list<a> }` the field comes back
        // while `a` is still unfinished, reads 1 and fails. A finished type is found by the lookup
        // at the top.
        if (s.resolving[name]++) return fail(pos, fmt::format("the type `{}` refers to itself", name));
        // Resolving on demand lets a type refer to one declared further down.
        auto id = type_item(*p->second, s);
        if (!id) return id;
        s.types[name] = *id;
        // Runs after everything the type needs. If `a` has a field of type `b`, the order is `b`,
        // `a`, even when `a` is written first.
        if (s.order) s.order->emplace_back(name, *id);
        return id;
    }

    // Turns a written type into an id, resolving its operands first. Unlike named(), it gives
    // values: a resource comes out as a handle.
    Result<TypeId> type(const TypeExpr& e, Scope& s) {
        auto sub = [&](size_t i) { return type(e.args[i], s); };
        TypeDef d;
        switch (e.k) {
        case TypeExpr::K::Prim: return TypeArena::prim(e.prim);
        case TypeExpr::K::Named: {
            auto id = named(e.name, e.pos, s);
            if (!id) return id;
            // A bare resource name used as a type means an owning handle.
            if (r_.types[*id].kind == Kind::Resource) return handle(Kind::Own, *id);
            return id;
        }
        case TypeExpr::K::Borrow: {
            // The operand goes through named(), not type(), which would have wrapped the resource
            // in an owning handle already.
            if (e.args[0].k != TypeExpr::K::Named) return fail(e.pos, "`borrow` needs a resource");
            auto id = named(e.args[0].name, e.args[0].pos, s);
            if (!id) return id;
            // An alias of a resource passes too, because it resolves to the id of the resource
            // itself.
            if (r_.types[*id].kind != Kind::Resource)
                return fail(e.pos, fmt::format("`borrow<{}>` needs a resource, and `{}` is not one", e.args[0].name, e.args[0].name));
            return handle(Kind::Borrow, *id);
        }
        case TypeExpr::K::List:
        case TypeExpr::K::Option:
        case TypeExpr::K::FixedList: {
            auto a = sub(0);
            if (!a) return a;
            d.kind = e.k == TypeExpr::K::List ? Kind::List : e.k == TypeExpr::K::Option ? Kind::Option : Kind::FixedList;
            d.a = *a;
            d.length = e.length;
            break;
        }
        case TypeExpr::K::Stream:
        case TypeExpr::K::Future:
            d.kind = e.k == TypeExpr::K::Stream ? Kind::Stream : Kind::Future;
            // Without an operand the element type stays unset.
            if (!e.args.empty()) {
                auto a = sub(0);
                if (!a) return a;
                d.a = *a;
            }
            break;
        case TypeExpr::K::Tuple:
            d.kind = Kind::Tuple;
            for (size_t i = 0; i < e.args.size(); ++i) {
                auto a = sub(i);
                if (!a) return a;
                // Elements are stored as cases with empty names; their position identifies them.
                d.cases.push_back({{}, *a});
            }
            break;
        case TypeExpr::K::Map: {
            auto a = sub(0);
            if (!a) return a;
            auto b = sub(1);
            if (!b) return b;
            d.kind = Kind::Map;
            d.a = *a, d.b = *b;
            break;
        }
        case TypeExpr::K::Result: {
            d.kind = Kind::Result;
            // Counts the operands that were written. With both sides the error type is args[1];
            // after `_` it is args[0].
            size_t i = 0;
            if (e.has_ok) {
                auto a = sub(i++);
                if (!a) return a;
                d.a = *a;
            }
            if (e.has_err) {
                auto b = sub(i);
                if (!b) return b;
                d.b = *b;
            }
            break;
        }
        }
        return r_.types.add(std::move(d));
    }

    // Builds the type of a definition. named() calls it and binds the name afterwards, so it does
    // not touch the scope's names for the item itself.
    Result<TypeId> type_item(const TypeItemAst& t, Scope& s) {
        TypeDef d;
        d.name = t.name;
        std::set<std::string> seen;
        for (const auto& [n, ty] : t.cases) {
            if (!seen.insert(n).second) return fail(t.pos, fmt::format("`{}` names `{}` twice", t.name, n));
            // Stays empty for enum cases, flags and variant cases without a payload.
            std::optional<TypeId> id;
            if (!ty.empty()) {
                auto r = type(ty.front(), s);
                if (!r) return r;
                id = *r;
            }
            d.cases.push_back({n, id});
        }
        switch (t.k) {
        case TypeItemAst::K::Record:
            if (t.cases.empty()) return fail(t.pos, fmt::format("the record `{}` needs at least one field", t.name));
            d.kind = Kind::Record;
            break;
        case TypeItemAst::K::Variant:
            if (t.cases.empty()) return fail(t.pos, fmt::format("the variant `{}` needs at least one case", t.name));
            d.kind = Kind::Variant;
            break;
        case TypeItemAst::K::Enum:
            if (t.cases.empty()) return fail(t.pos, fmt::format("the enum `{}` needs at least one case", t.name));
            d.kind = Kind::Enum;
            break;
        case TypeItemAst::K::Flags:
            if (t.cases.size() > limits::kMaxFlags)
                return fail(t.pos, fmt::format("the flags `{}` have more than {} labels", t.name, limits::kMaxFlags));
            d.kind = Kind::Flags;
            break;
        case TypeItemAst::K::Resource: {
            // Methods are not handled here. Resolver::interface adds them once the resource has
            // its id, since their `self` needs it.
            TypeId id = r_.types.add_resource(t.name, false);
            r_.type_owner[id] = {s.owner_iface, t.name};
            return id;
        }
        case TypeItemAst::K::Alias: {
            const TypeExpr& e = t.alias.front();
            // Going through named() keeps an alias of a resource a resource, so `borrow` still
            // accepts it. The alias gets the id of its target, and the owner recorded for the
            // target does not change.
            if (e.k == TypeExpr::K::Named) return named(e.name, e.pos, s);
            return type(e, s);
        }
        }
        TypeId id = r_.types.add(std::move(d));
        r_.type_owner[id] = {s.owner_iface, t.name};
        return id;
    }

    // Builds a function and its type. resource is empty for free functions; otherwise it names the
    // resource that the function belongs to.
    Result<Function> function(const FuncAst& f, Scope& s, const std::string& resource) {
        Function out;
        out.name = f.name;
        out.kind = f.kind;
        out.resource = resource;
        TypeDef d;
        d.kind = Kind::Func;
        d.async = f.async;
        std::set<std::string> seen;
        if (f.kind == FuncKind::Method) {
            auto r = named(resource, f.pos, s);
            if (!r) return std::unexpected(r.error());
            // A method takes its resource as a borrowed first parameter that is not written in the
            // source. Adding `self` to the seen names makes a written parameter of that name an
            // error.
            d.cases.push_back({"self", handle(Kind::Borrow, *r)});
            seen.insert("self");
        }
        for (const auto& [n, t] : f.params) {
            if (!seen.insert(n).second) return fail(f.pos, fmt::format("the function `{}` has two parameters named `{}`", f.name, n));
            auto id = type(t, s);
            if (!id) return std::unexpected(id.error());
            d.cases.push_back({n, *id});
        }
        // `constructor(x: u32)` in `file` has no written result and gets an owning handle to
        // `file`. A written result, such as one that can carry an error, is taken as it stands.
        if (f.kind == FuncKind::Constructor) {
            if (!f.result.empty()) {
                auto id = type(f.result.front(), s);
                if (!id) return std::unexpected(id.error());
                d.a = *id;
            } else {
                auto r = named(resource, f.pos, s);
                if (!r) return std::unexpected(r.error());
                d.a = handle(Kind::Own, *r);
            }
        } else if (!f.result.empty()) {
            auto id = type(f.result.front(), s);
            if (!id) return std::unexpected(id.error());
            d.a = *id;
        }
        out.type = r_.types.add(std::move(d));
        return out;
    }

    // Resolves one interface and returns its index. Inline interfaces come without a package, and
    // interface_name then gives their bare name.
    Result<uint32_t> interface(const InterfaceAst& ast, std::optional<uint32_t> package) {
        uint32_t index = uint32_t(r_.interfaces.size());
        // Reserves the slot, because types need the owner's index before the interface is
        // finished. The content is built in a local, as resolving a `use` can add interfaces and
        // move the vector's storage.
        r_.interfaces.push_back({});
        Interface iface;
        iface.name = ast.name;
        iface.package = package;
        Scope s;
        // Points into the local iface, so the scope must not be used after the move at the end.
        s.order = &iface.types;
        s.owner_iface = index;
        s.depends = &iface.depends_on;
        // Comes before the declarations are registered, so that a declared type with the name of a
        // used one is caught below.
        for (const auto& u : ast.uses) WASM_CHECK(uses(u, s, iface.used));
        for (const auto& t : ast.types) {
            if (s.types.count(t.name) || s.pending.count(t.name))
                return fail(t.pos, fmt::format("the name `{}` is defined twice", t.name));
            // All declarations are registered before the first is resolved; otherwise a reference
            // to a later type would not be found.
            s.pending[t.name] = &t;
        }
        std::set<std::string> func_names;
        for (int o : ast.order) {
            if (o >= 0) {
                const TypeItemAst& t = ast.types[size_t(o)];
                // Returns at once if an earlier item has already needed this type.
                auto id = named(t.name, t.pos, s);
                if (!id) return std::unexpected(id.error());
                for (const auto& m : t.methods) {
                    auto f = function(m, s, t.name);
                    if (!f) return std::unexpected(f.error());
                    // The full component name is compared, so two resources may each have a method
                    // of the same name.
                    if (!func_names.insert(f->component_name()).second)
                        return fail(m.pos, fmt::format("`{}` is defined twice", f->component_name()));
                    iface.functions.push_back(std::move(*f));
                }
            } else {
                const FuncAst& fa = ast.funcs[size_t(~o)];
                if (s.types.count(fa.name)) return fail(fa.pos, fmt::format("the name `{}` is defined twice", fa.name));
                auto f = function(fa, s, {});
                if (!f) return std::unexpected(f.error());
                if (!func_names.insert(f->name).second) return fail(fa.pos, fmt::format("the function `{}` is defined twice", fa.name));
                iface.functions.push_back(std::move(*f));
            }
        }
        // Fills the slot reserved at the start.
        r_.interfaces[index] = std::move(iface);
        return index;
    }

    // Adds an interface import and, before it, the interfaces it depends on.
    void import_interface(World& w, uint32_t iface, const std::set<uint32_t>& exported) {
        // Goes down before it adds anything, which puts a dependency ahead of its user.
        // Dependencies that the world exports are passed over. The recursion ends because
        // local_interface rejects cycles.
        for (uint32_t dep : r_.interfaces[iface].depends_on)
            if (!exported.count(dep)) import_interface(w, dep, exported);
        std::string name = r_.interface_name(iface);
        // Several items may need the same interface, and it is listed once.
        for (const auto& i : w.imports)
            if (i.kind == WorldItem::Kind::Interface && i.interface == iface) return;
        WorldItem item;
        item.kind = WorldItem::Kind::Interface;
        item.name = name;
        item.interface = iface;
        w.imports.push_back(std::move(item));
    }

    // Resolves a world in two passes over its entries: first the exported paths and the declared
    // types, as others depend on them, then each entry in source order.
    Result<uint32_t> world(const WorldAst& ast) {
        World w;
        w.name = ast.name;
        w.package = pkg_;
        Scope s;
        std::vector<std::pair<std::string, TypeId>> world_types;
        s.order = &world_types;
        std::set<uint32_t> exported;
        // Kept apart, so a world may import and export an item of the same name.
        std::set<std::string> import_names, export_names;
        // Exported interfaces first, so their dependencies are imported only when not exported too.
        for (const auto& e : ast.entries)
            if (e.k == WorldEntry::K::ExportPath) {
                auto i = interface_path(e.path);
                if (!i) return std::unexpected(i.error());
                exported.insert(*i);
            }
        for (const auto& e : ast.entries)
            if (e.k == WorldEntry::K::Type) s.pending[e.type.front().name] = &e.type.front();
        // Appends an item after checking that its name is new in that direction. import_interface
        // does not go through here, so its additions are copied into import_names afterwards.
        auto add = [&](bool imp, WorldItem item, Pos pos) -> Result<void> {
            auto& names = imp ? import_names : export_names;
            if (!names.insert(item.name).second)
                return fail(pos, fmt::format("`{}` is {} twice", item.name, imp ? "imported" : "exported"));
            (imp ? w.imports : w.exports).push_back(std::move(item));
            return {};
        };
        for (const auto& e : ast.entries) {
            switch (e.k) {
            case WorldEntry::K::ImportPath:
            case WorldEntry::K::ExportPath: {
                auto i = interface_path(e.path);
                if (!i) return std::unexpected(i.error());
                bool imp = e.k == WorldEntry::K::ImportPath;
                if (imp) {
                    // The direct dependencies of an import are imported even when the world
                    // exports them too. The exported test in import_interface applies to the
                    // levels below.
                    for (uint32_t dep : r_.interfaces[*i].depends_on) import_interface(w, dep, exported);
                    // Brings the names up to date with what import_interface has just added;
                    // otherwise the next check would miss them.
                    for (const auto& x : w.imports) import_names.insert(x.name);
                } else {
                    for (uint32_t dep : r_.interfaces[*i].depends_on)
                        if (!exported.count(dep)) import_interface(w, dep, exported);
                    for (const auto& x : w.imports) import_names.insert(x.name);
                }
                WorldItem item;
                item.kind = WorldItem::Kind::Interface;
                item.interface = *i;
                item.name = r_.interface_name(*i);
                // The interface may already be present as a dependency of an earlier entry. That
                // is no conflict, so the break leaves the switch without adding it again.
                if (imp && import_names.count(item.name)) break;
                WASM_CHECK(add(imp, std::move(item), e.pos));
                break;
            }
            case WorldEntry::K::ImportFunc:
            case WorldEntry::K::ExportFunc: {
                // Uses the world's own scope, so the signature can name types that the world
                // declares, and those of a `use` that stands above it.
                auto f = function(e.func, s, {});
                if (!f) return std::unexpected(f.error());
                WorldItem item;
                item.kind = WorldItem::Kind::Func;
                item.name = e.name;
                item.func = std::move(*f);
                WASM_CHECK(add(e.k == WorldEntry::K::ImportFunc, std::move(item), e.pos));
                break;
            }
            case WorldEntry::K::ImportInline:
            case WorldEntry::K::ExportInline: {
                // An inline interface gets a fresh scope in interface(), so it does not see the
                // world's names and must have its own `use` statements.
                auto i = interface(e.inline_iface.front(), std::nullopt);
                if (!i) return std::unexpected(i.error());
                for (uint32_t dep : r_.interfaces[*i].depends_on)
                    if (!exported.count(dep)) import_interface(w, dep, exported);
                for (const auto& x : w.imports) import_names.insert(x.name);
                WorldItem item;
                item.kind = WorldItem::Kind::Interface;
                item.name = e.name;
                item.interface = *i;
                WASM_CHECK(add(e.k == WorldEntry::K::ImportInline, std::move(item), e.pos));
                break;
            }
            case WorldEntry::K::Use: {
                uint32_t source = 0;
                // Marks where the names bound by this `use` begin, as world_types also holds
                // earlier ones.
                size_t before = world_types.size();
                WASM_CHECK(uses(e.use, s, w.used, &source));
                // The source goes in before its types are listed, unless the world exports it.
                if (!exported.count(source)) import_interface(w, source, exported);
                for (const auto& x : w.imports) import_names.insert(x.name);
                for (size_t k = before; k < world_types.size(); ++k) {
                    WorldItem item;
                    item.kind = WorldItem::Kind::Type;
                    item.name = world_types[k].first;
                    item.type = world_types[k].second;
                    // Used types count as imports and share the names of the imported functions
                    // and interfaces.
                    WASM_CHECK(add(true, std::move(item), e.pos));
                }
                break;
            }
            case WorldEntry::K::Type: {
                // The type may have been resolved already for an earlier function. Its item is
                // still added here, at its place in the source.
                auto id = named(e.type.front().name, e.pos, s);
                if (!id) return std::unexpected(id.error());
                WorldItem item;
                item.kind = WorldItem::Kind::Type;
                item.name = e.type.front().name;
                item.type = *id;
                WASM_CHECK(add(true, std::move(item), e.pos));
                break;
            }
            case WorldEntry::K::Include: {
                auto inc = world_path(e.path);
                if (!inc) return std::unexpected(inc.error());
                // A copy, so that renaming leaves the included world as it is.
                World other = r_.worlds[*inc];
                // Old names that matched an item; the check after the loop compares the `with`
                // list against it.
                std::set<std::string> renamed;
                for (auto* list : {&other.imports, &other.exports}) {
                    bool imp = list == &other.imports;
                    for (auto item : *list) {
                        for (const auto& [from, to] : e.with)
                            if (item.kind != WorldItem::Kind::Interface || item.name == from) {
                                if (item.name == from) {
                                    item.name = to;
                                    // Keeps the function's own name in step with the name of its
                                    // item.
                                    if (item.kind == WorldItem::Kind::Func) item.func.name = to;
                                    renamed.insert(from);
                                }
                            }
                        auto& names = imp ? import_names : export_names;
                        if (names.count(item.name)) {
                            // An interface that is already listed under this name is kept once, so
                            // two included worlds may import the same one. A function or type of
                            // the same name is a clash and needs a rename.
                            bool same = item.kind == WorldItem::Kind::Interface;
                            if (same) continue;
                            return fail(e.pos, fmt::format("including `{}` {} `{}` twice; rename it with `with`",
                                                           e.path.text(), imp ? "imports" : "exports", item.name));
                        }
                        names.insert(item.name);
                        (imp ? w.imports : w.exports).push_back(std::move(item));
                    }
                }
                // A rename that matched nothing, neither an import nor an export, is an error, so
                // a misspelt name does not pass unnoticed.
                for (const auto& [from, to] : e.with)
                    if (!renamed.count(from))
                        return fail(e.pos, fmt::format("the included world `{}` has no item `{}` to rename", e.path.text(), from));
                break;
            }
            }
        }
        // Taken at the end, because an `include` may have added other worlds in the meantime.
        uint32_t index = uint32_t(r_.worlds.size());
        r_.worlds.push_back(std::move(w));
        return index;
    }

    Resolve& r_;
    const std::vector<std::pair<std::string, std::string>>& files_;
    // The package being resolved; local lookups search it. package() sets it before anything else
    // needs it.
    PackageAst* ast_ = nullptr;
    uint32_t pkg_ = 0;
    // Parallel to the interfaces and worlds of the syntax tree, by position there, not by index in
    // the Resolve.
    std::vector<State> iface_state_, world_state_;
    // From a resource to its owning or borrowing handle, filled by handle().
    std::map<TypeId, TypeId> own_, borrow_;
};

} // namespace

// Treats the files as one package plus any nested ones. The result is the index of the files' own
// package, or of the last nested package when they have none of their own.
Result<uint32_t> Resolve::add(const std::vector<std::pair<std::string, std::string>>& files) {
    PackageAst main;
    std::vector<PackageAst> nested;
    Resolver resolver(*this, files);
    for (uint32_t f = 0; f < files.size(); ++f) {
        Parser p(files[f].second, f);
        // A fresh one per file, so the parser's check for a second declaration applies to that
        // file alone. Nested packages of all files go into one list.
        PackageAst file_pkg;
        if (!p.file(file_pkg, nested)) return resolver.fail(p.failure.pos, p.failure.message);
        if (file_pkg.named) {
            // One file may leave the declaration out and still belong to the package, as long as
            // those that have one agree, version included.
            if (main.named && main.name.text() != file_pkg.name.text())
                return resolver.fail(file_pkg.pos, fmt::format("the file declares the package `{}`, but another file of it declares `{}`",
                                                               file_pkg.name.text(), main.name.text()));
            main.named = true;
            main.name = file_pkg.name;
            main.pos = file_pkg.pos;
        }
        for (auto& i : file_pkg.interfaces) main.interfaces.push_back(std::move(i));
        for (auto& w : file_pkg.worlds) main.worlds.push_back(std::move(w));
        for (auto& u : file_pkg.top_uses) main.top_uses.push_back(std::move(u));
    }
    std::optional<uint32_t> last;
    // Nested packages are the dependencies of the file's own package.
    for (auto& n : nested) {
        // State and scopes must start empty for each package. They are handled in source order, so
        // a nested package can use those before it.
        Resolver r(*this, files);
        auto id = r.package(n);
        if (!id) return id;
        last = *id;
    }
    // Text made up of nested packages alone has no package of its own. Items without a declaration
    // do enter here, and package() then reports that it is missing.
    if (main.named || !main.interfaces.empty() || !main.worlds.empty()) {
        auto id = resolver.package(main);
        if (!id) return id;
        last = *id;
    }
    if (!last) return err("the WIT text defines no package");
    return *last;
}

std::optional<uint32_t> Resolve::find_package(std::string_view name) const {
    for (uint32_t i = 0; i < packages.size(); ++i)
        if (packages[i].name.text() == name) return i;
    return std::nullopt;
}

// The package index must be valid. Inline interfaces are not found here, since they are in no
// package's list.
std::optional<uint32_t> Resolve::find_interface(uint32_t package, std::string_view name) const {
    for (uint32_t i : packages[package].interfaces)
        if (interfaces[i].name == name) return i;
    return std::nullopt;
}

Result<uint32_t> Resolve::select_world(uint32_t package, std::string_view name) const {
    for (uint32_t w : packages[package].worlds)
        if (worlds[w].name == name) return w;
    return err(fmt::format("the package `{}` has no world named `{}`", packages[package].name.text(), name));
}

std::string Resolve::interface_name(uint32_t iface) const {
    const Interface& i = interfaces[iface];
    if (!i.package) return i.name;
    const PackageName& p = packages[*i.package].name;
    if (p.version_text.empty()) return fmt::format("{}:{}/{}", p.ns, p.name, i.name);
    return fmt::format("{}:{}/{}@{}", p.ns, p.name, i.name, p.version_text);
}

} // namespace wasm::component::wit

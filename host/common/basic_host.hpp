// What the command's hosts share: the run namespace of tagged values, the
// argument vector, the operations that only compute on values (texts, byte
// strings, the formatter, lists and integers) or go through the host's own
// open-file type, the UUID texts, the command's output settings and the
// count of copies. A host derives from BasicHost with its
// own open-file type and adds the operations that reach the system.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "job/inputs.hpp"
#include "job/names.hpp"
#include "run_settings.hpp"
#include "uuid_source.hpp"
#include "value.hpp"

namespace varnolt::common {

using job::Name;
using job::Text;

[[noreturn]] inline void wrong_type(const char* wanted) {
    throw HostError(HostError::Kind::wrong_type, std::string("value is not ") + wanted);
}

// The run namespace: one optional value per name.
template <class V>
class Namespace {
public:
    void bind(Name n, V v) { slots_[index(n)] = std::move(v); }
    bool has(Name n) const { return slots_[index(n)].has_value(); }
    // The value bound to `n`, or nullptr.
    const V* find(Name n) const {
        const auto& slot = slots_[index(n)];
        return slot ? &*slot : nullptr;
    }
    V* find(Name n) {
        auto& slot = slots_[index(n)];
        return slot ? &*slot : nullptr;
    }
    // The value bound to `n`; an unbound name is an error.
    const V& at(Name n) const {
        const auto& slot = slots_[index(n)];
        if (!slot) {
            throw HostError(HostError::Kind::unbound_name,
                            "name '" + std::string(job::text_of(n)) + "' is not defined");
        }
        return *slot;
    }

private:
    static std::size_t index(Name n) { return static_cast<std::size_t>(n); }
    std::array<std::optional<V>, job::kNameCount> slots_;
};

// How the formatter measures a byte string against a field's width: in
// bytes, or in the characters of its UTF-8 text (a console or an ANSI code
// page shows one column per character, whatever its UTF-8 length).
enum class Padding { bytes, characters };

// The width of `b` when padded by `padding`; for characters, every byte but
// a UTF-8 continuation byte starts one.
inline std::size_t padded_width(std::string_view b, Padding padding) {
    if (padding == Padding::bytes) return b.size();
    std::size_t n = 0;
    for (const char c : b) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

template <class File>
class BasicHost {
public:
    using Value = common::Value<File>;
    using FileRef = std::shared_ptr<File>;

    const Namespace<Value>& names() const { return ns_; }

    // The copies made so far and their bytes.
    const RunStats& stats() const { return stats_; }

    // Run namespace. The value a name held before is kept for its buffer.
    void bind(Name n, Value v) {
        if (Value* old = ns_.find(n)) recycle(std::move(*old));
        ns_.bind(n, std::move(v));
    }
    // The value where the namespace holds it: no copy for each use.
    const Value& get(Name n) const { return ns_.at(n); }

    // The argument vector: its length and entry k.
    std::size_t argv_size() const { return argv_.size(); }
    Value argv_item(std::size_t k) const {
        if (k >= argv_.size()) {
            throw HostError(HostError::Kind::missing_argument, "argument " + std::to_string(k) + " is missing");
        }
        return argv_[k];
    }

    // Files of the host's own type: all lines, one write, close. No check
    // for an interrupt in write: the copy made just before must get its
    // mapping line.
    Value readlines(const Value& file) const { return std::make_shared<ByteList>(as_file(file)->readlines()); }
    void write(const Value& file, const Value& bytes) const { as_file(file)->write(as_bytes(bytes)); }
    void write(const Value& file, Value&& bytes) {
        write(file, std::as_const(bytes));
        recycle(std::move(bytes));
    }
    void close(const Value& file) const { as_file(file)->close(); }
    void close_quietly(Name n) noexcept {
        if (const Value* v = ns_.find(n)) {
            if (const auto* f = std::get_if<FileRef>(v)) (*f)->close_quietly();
        }
    }

    Value uuid_text() {
        Bytes text = take(36);
        canonical_text(uuids_.next(), text);
        return text;
    }

    // A byte string the run let go: its buffer serves a later value, so
    // that a run in its steady state allocates nothing per image.
    void recycle(Value&& v) const {
        auto* b = std::get_if<Bytes>(&v);
        if (b == nullptr || b->capacity() <= Bytes().capacity() || spare_.size() >= kSpareBuffers) return;
        spare_.push_back(std::move(*b));
    }
    // An empty byte string with room for `need` bytes, in the buffer let
    // go last (grown when short: the few buffers of a run soon all fit its
    // longest values).
    Bytes take(std::size_t need = 0) const {
        // A short string needs no buffer of its own.
        if (spare_.empty() || need <= Bytes().capacity()) {
            Bytes b;
            b.reserve(need);
            return b;
        }
        Bytes b = std::move(spare_.back());
        spare_.pop_back();
        b.clear();
        b.reserve(need);
        return b;
    }
    Bytes take(std::string_view s) const {
        Bytes b = take(s.size());
        b.assign(s);
        return b;
    }

    // A byte string's bytes, and bytes as a value.
    static const Bytes& bytes_of(const Value& v) { return as_bytes(v); }
    static Value value_of(Bytes b) { return b; }
    static bool ends_every_copy(const std::exception_ptr& error) { return common::ends_every_copy(error); }
    // A list's byte strings where the list holds them.
    static const ByteList& items_of(const Value& list) { return *as_list(list); }

    Value text(Text t) const { return Bytes(job::text_of(t)); }
    Value none() const { return None{}; }
    bool is_none(const Value& v) const { return std::holds_alternative<None>(v); }

    Value strip(const Value& s, Text chars) const {
        const auto& b = as_bytes(s);
        const auto set = job::text_of(chars);
        const auto first = b.find_first_not_of(set);
        if (first == std::string::npos) return Bytes();
        const auto last = b.find_last_not_of(set);
        return take(std::string_view(b).substr(first, last - first + 1));
    }
    bool endswith(const Value& s, Text suffix) const {
        return std::string_view(as_bytes(s)).ends_with(job::text_of(suffix));
    }
    Value concat(const Value& a, const Value& b) const {
        Bytes out = take(as_bytes(a).size() + as_bytes(b).size());
        out += as_bytes(a);
        out += as_bytes(b);
        return out;
    }
    // A string made just for this: extended where it is.
    Value concat(Value&& a, const Value& b) const {
        if (!std::holds_alternative<Bytes>(a)) wrong_type("a byte string");
        std::get<Bytes>(a) += as_bytes(b);
        return std::move(a);
    }
    Value head8(const Value& s) const { return take(std::string_view(as_bytes(s)).substr(0, 8)); }
    Value head8(Value&& s) const {
        if (!std::holds_alternative<Bytes>(s)) wrong_type("a byte string");
        auto& b = std::get<Bytes>(s);
        if (b.size() > 8) b.resize(8);
        return std::move(s);
    }
    Value format(Text pattern, const Value& a, const Value& b) const {
        if (pattern != Text::mapping_format) wrong_type("the mapping line's pattern");
        return mapping_line(a, b);
    }
    Value format(Text pattern, const Value& a, const Value& b, const Value& c, const Value& d) const {
        if (pattern != Text::progress_format) wrong_type("the progress line's pattern");
        return progress_line(a, b, c, d);
    }

    Value new_list() const { return std::make_shared<ByteList>(); }
    void append(const Value& list, const Value& item) const { as_list(list)->push_back(as_bytes(item)); }
    Value size(const Value& list) const { return static_cast<Int>(as_list(list)->size()); }
    Value item(const Value& list, const Value& index) const {
        const auto& l = *as_list(list);
        const Int k = as_int(index);
        if (k < 0 || static_cast<std::size_t>(k) >= l.size()) {
            throw HostError(HostError::Kind::wrong_type, "list index out of range");
        }
        return take(l[static_cast<std::size_t>(k)]);
    }
    template <class F>
    void for_each(const Value& list, F&& each) {
        const auto items = as_list(list);  // shared: stays alive during the loop
        for (std::size_t k = 0; k < items->size(); ++k) each(Value(Bytes((*items)[k])));
    }
    Value plus_one(const Value& n) const { return as_int(n) + 1; }
    template <class F>
    void for_range(const Value& num, F&& each) {
        const Int n = as_int(num);
        for (Int k = 0; k < n; ++k) each(Value(k));
    }

    static const Bytes& as_bytes(const Value& v) {
        if (const auto* b = std::get_if<Bytes>(&v)) return *b;
        wrong_type("a byte string");
    }
    static Int as_int(const Value& v) {
        if (const auto* i = std::get_if<Int>(&v)) return *i;
        wrong_type("an integer");
    }
    static const List& as_list(const Value& v) {
        if (const auto* l = std::get_if<List>(&v)) return *l;
        wrong_type("a list");
    }
    static const FileRef& as_file(const Value& v) {
        if (const auto* f = std::get_if<FileRef>(&v)) return *f;
        wrong_type("a file");
    }

protected:
    // `argv` is the whole argument vector, program name first; `settings`
    // are the command's output options (none: the module's output);
    // `padding` is how the mapping and progress lines fill a name's column.
    BasicHost(std::vector<std::string> argv, UuidSource& uuids, RunSettings settings, Padding padding = Padding::bytes)
        : argv_(std::move(argv)), uuids_(uuids), settings_(std::move(settings)), padding_(padding) {}
    ~BasicHost() = default;

    void count_copy(std::int64_t bytes) {
        ++stats_.copied;
        stats_.bytes += bytes;
    }

    Namespace<Value> ns_;
    std::vector<std::string> argv_;
    // Buffers of byte strings let go (recycle), for take. A few suffice:
    // an image's values are let go as the next image's are made.
    static constexpr std::size_t kSpareBuffers = 16;
    mutable std::vector<Bytes> spare_;
    UuidSource& uuids_;
    RunSettings settings_;
    RunStats stats_;

private:
    Padding padding_;

    // A name left-aligned in the name column, a longer name whole.
    void name_column(const Bytes& name, Bytes& out) const {
        out += name;
        const std::size_t used = padded_width(name, padding_);
        if (used < job::kNameColumn) out.append(job::kNameColumn - used, ' ');
    }
    static void append_int(Int n, Bytes& out) {
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
        out.append(digits, end);
    }
    // The run's two patterns, "{:30} -> {}\n" and "{}/{} {:30} -> {}", each
    // written out.
    Bytes mapping_line(const Value& name, const Value& copy) const {
        Bytes out = take(std::max(as_bytes(name).size(), job::kNameColumn) + 5 + as_bytes(copy).size());
        name_column(as_bytes(name), out);
        out += " -> ";
        out += as_bytes(copy);
        out += '\n';
        return out;
    }
    Bytes progress_line(const Value& position, const Value& num, const Value& name, const Value& copy) const {
        Bytes out = take(std::max(as_bytes(name).size(), job::kNameColumn) + 48 + as_bytes(copy).size());
        append_int(as_int(position), out);
        out += '/';
        append_int(as_int(num), out);
        out += ' ';
        name_column(as_bytes(name), out);
        out += " -> ";
        out += as_bytes(copy);
        return out;
    }
};

}  // namespace varnolt::common

// The native host: the run's operations over POSIX and std::filesystem,
// with the interpreter's path rules, and a run namespace of tagged values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "file.hpp"
#include "job/names.hpp"
#include "uuid_source.hpp"
#include "value.hpp"
#include "writer.hpp"

namespace varnolt::native {

using job::Name;
using job::Text;

// The run namespace: one optional value per name.
class Namespace {
public:
    void bind(Name n, Value v) { slots_[index(n)] = std::move(v); }
    bool has(Name n) const { return slots_[index(n)].has_value(); }
    // The value bound to `n`, or nullptr.
    const Value* find(Name n) const {
        const auto& slot = slots_[index(n)];
        return slot ? &*slot : nullptr;
    }
    // The value bound to `n`; an unbound name is an error.
    const Value& at(Name n) const;

private:
    static std::size_t index(Name n) { return static_cast<std::size_t>(n); }
    std::array<std::optional<Value>, job::kNameCount> slots_;
};

class NativeHost {
public:
    using Value = native::Value;

    // `argv` is the whole argument vector, program name first; progress
    // lines go to `out`.
    NativeHost(std::vector<std::string> argv, UuidSource& uuids, Writer& out);

    const Namespace& names() const { return ns_; }

    // The mapping log keeps its content and gets this run's lines after it,
    // instead of being emptied.
    void append_to_log(bool on) { append_log_ = on; }

    // Run namespace. Binding is where every step ends: a safe point to stop
    // at when a signal came.
    void bind(Name n, Value v);
    Value get(Name n) const { return ns_.at(n); }

    Value text(Text t) const;
    Value none() const { return None{}; }
    bool is_none(const Value& v) const { return std::holds_alternative<None>(v); }

    std::size_t argv_size() const { return argv_.size(); }
    Value argv_item(std::size_t k) const;

    bool exists(const Value& path) const;
    bool isfile(const Value& path) const;
    void makedirs(const Value& path) const;
    Value join(const Value& a, const Value& b) const;
    std::pair<Value, Value> split(const Value& path) const;
    std::pair<Value, Value> splitext(const Value& path) const;
    Value listdir(const Value& path) const;

    Value open(const Value& path, Text mode) const;
    Value readlines(const Value& file) const;
    void write(const Value& file, const Value& bytes) const;
    void close(const Value& file) const;
    void close_quietly(Name n) noexcept;

    Value strip(const Value& s, Text chars) const;
    bool endswith(const Value& s, Text suffix) const;
    Value concat(const Value& a, const Value& b) const;
    Value head8(const Value& s) const;
    Value format(Text pattern, const Value& a, const Value& b) const;
    Value format(Text pattern, const Value& a, const Value& b, const Value& c, const Value& d) const;

    Value new_list() const;
    void append(const Value& list, const Value& item) const;
    Value size(const Value& list) const;
    Value item(const Value& list, const Value& index) const;
    template <class F>
    void for_each(const Value& list, F&& each) {
        const auto items = as_list(list);  // shared: stays alive during the loop
        for (std::size_t k = 0; k < items->size(); ++k) each(Value((*items)[k]));
    }
    Value plus_one(const Value& n) const;
    template <class F>
    void for_range(const Value& num, F&& each) {
        const Int n = as_int(num);
        for (Int k = 0; k < n; ++k) each(Value(k));
    }

    Value uuid_text();
    bool copy_new(const Value& from, const Value& to, bool last);
    void print_line(const Value& line);

    static const Bytes& as_bytes(const Value& v);
    static Int as_int(const Value& v);
    static const List& as_list(const Value& v);
    static const FileRef& as_file(const Value& v);

private:
    Value format_values(Text pattern, std::initializer_list<const Value*> args) const;

    std::vector<std::string> argv_;
    UuidSource& uuids_;
    Writer& out_;
    Namespace ns_;
    unsigned umask_;
    bool append_log_ = false;
};

}  // namespace varnolt::native

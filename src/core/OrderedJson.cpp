/*
 * Builds JSON trees by value and serialises them recursively into one shared byte buffer. The type
 * tag decides which storage field counts. Objects use two parallel vectors in which keys_[i] names
 * items_[i], so the order of insertion is the order of output. insert() and append() first turn a
 * value of another kind into an empty container, and both output paths walk the same tree.
 */
#include "core/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace tz {

namespace {

// Works on UTF-8 bytes, not characters: the bytes of a multi-byte sequence are all 0x80 or above,
// so they match no escape and pass through unchanged.
void writeString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        // char may be signed: without the cast a byte such as 0xC3 would be negative and pass for
        // a control character below.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00");
                    out.append(hex[byte >> 4]);
                    out.append(hex[byte & 0xf]);
                } else {
                    out.append(c);
                }
        }
    }
    out.append('"');
}

}  // namespace

// The tag is set before any item is added, so an empty list becomes [] and not null.
OrderedJson::OrderedJson(const QStringList& values) : type_(Type::Array) {
    items_.reserve(values.size());
    for (const QString& value : values) items_.emplace_back(value);
}

OrderedJson OrderedJson::object(std::initializer_list<Member> members) {
    OrderedJson o;
    o.type_ = Type::Object;
    // Going through insert() keeps the keys unique: a repeated key stays at its first position and
    // takes the last value.
    for (const auto& [key, value] : members) o.insert(key, value);
    return o;
}

OrderedJson OrderedJson::array(std::vector<OrderedJson> items) {
    OrderedJson a;
    a.type_ = Type::Array;
    a.items_ = std::move(items);
    return a;
}

OrderedJson& OrderedJson::insert(const QString& key, OrderedJson value) {
    // A value of another kind is discarded, not wrapped: inserting "a" into the number 5 leaves an
    // object with the single member "a". This also lets a default-constructed null be filled
    // directly.
    if (type_ != Type::Object) {
        *this = OrderedJson();
        type_ = Type::Object;
    }
    // A linear search is enough to keep keys unique without an index, but building an object of n
    // members takes on the order of n squared comparisons.
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            items_[i] = std::move(value);
            return *this;
        }
    }
    // Both vectors must grow together, since write() and toJsonValue() use a key's position to
    // find its value.
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return *this;
}

OrderedJson& OrderedJson::append(OrderedJson value) {
    if (type_ != Type::Array) {
        *this = OrderedJson();
        type_ = Type::Array;
    }
    items_.push_back(std::move(value));
    return *this;
}

QByteArray OrderedJson::toJson() const {
    QByteArray out;
    write(out);
    return out;
}

// Appends to the caller's buffer, so nested values add their text in place instead of returning
// pieces to be joined.
void OrderedJson::write(QByteArray& out) const {
    switch (type_) {
        case Type::Null:
            out.append("null");
            return;
        case Type::Bool:
            out.append(bool_ ? "true" : "false");
            return;
        case Type::Integer:
            out.append(QByteArray::number(integer_));
            return;
        case Type::Double:
            // JSON has no infinity or NaN; like Qt's writer, they become null.
            if (!std::isfinite(double_))
                out.append("null");
            else
                out.append(QByteArray::number(double_, 'g', QLocale::FloatingPointShortest));
            return;
        case Type::String:
            writeString(out, string_);
            return;
        case Type::Array:
            out.append('[');
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i > 0) out.append(',');
                items_[i].write(out);
            }
            out.append(']');
            return;
        case Type::Object:
            out.append('{');
            for (size_t i = 0; i < keys_.size(); ++i) {
                if (i > 0) out.append(',');
                writeString(out, keys_[i]);
                out.append(':');
                items_[i].write(out);
            }
            out.append('}');
            return;
    }
}

QJsonValue OrderedJson::toJsonValue() const {
    switch (type_) {
        case Type::Null:
            return QJsonValue(QJsonValue::Null);
        case Type::Bool:
            return bool_;
        case Type::Integer:
            return integer_;
        case Type::Double:
            return double_;
        case Type::String:
            return string_;
        case Type::Array: {
            QJsonArray a;
            for (const auto& item : items_) a.append(item.toJsonValue());
            return a;
        }
        case Type::Object: {
            QJsonObject o;
            for (size_t i = 0; i < keys_.size(); ++i) o.insert(keys_[i], items_[i].toJsonValue());
            return o;
        }
    }
    // Every enumerator has returned above; this only gives the function a result on the remaining
    // path.
    return {};
}

}  // namespace tz

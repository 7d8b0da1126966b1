#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>
#include <vector>

namespace tz {

// A JSON value whose objects keep their members in the order they were
// inserted, for request bodies that the service reads field by field in a
// fixed order (QJsonObject sorts its keys).
class OrderedJson {
public:
    using Member = std::pair<QString, OrderedJson>;

    OrderedJson() = default;  // null
    OrderedJson(std::nullptr_t) {}
    OrderedJson(bool value) : type_(Type::Bool), bool_(value) {}
    OrderedJson(int value) : type_(Type::Integer), integer_(value) {}
    OrderedJson(qint64 value) : type_(Type::Integer), integer_(value) {}
    OrderedJson(double value) : type_(Type::Double), double_(value) {}
    OrderedJson(const QString& value) : type_(Type::String), string_(value) {}
    OrderedJson(const char* value) : type_(Type::String), string_(QString::fromUtf8(value)) {}
    OrderedJson(const QStringList& values);  // an array of strings

    static OrderedJson object(std::initializer_list<Member> members = {});
    static OrderedJson array(std::vector<OrderedJson> items = {});

    bool isObject() const { return type_ == Type::Object; }
    bool isArray() const { return type_ == Type::Array; }

    // Objects: adds `key` at the end, or replaces the value of a key already present in its place.
    OrderedJson& insert(const QString& key, OrderedJson value);
    // Arrays: adds `value` at the end.
    OrderedJson& append(OrderedJson value);

    // Compact UTF-8 JSON.
    QByteArray toJson() const;
    // The same value as a Qt JSON value (whose objects are sorted), for reading.
    QJsonValue toJsonValue() const;

private:
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };
    void write(QByteArray& out) const;

    Type type_ = Type::Null;
    bool bool_ = false;
    qint64 integer_ = 0;
    double double_ = 0;
    QString string_;
    std::vector<QString> keys_;       // objects: the member names, in order
    std::vector<OrderedJson> items_;  // array items, or the members' values
};

}  // namespace tz

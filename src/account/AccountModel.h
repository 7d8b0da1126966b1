#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tz {

// The edition of the service an account belongs to.
enum class AuthProvider { ZorvikTeam, ZorvikApp };

QString authProviderRawValue(AuthProvider provider);  // "zorvik-team" / "zorvik-app"
std::optional<AuthProvider> authProviderFromRawValue(const QString& raw);

// The signed-in user, stored as JSON under "authUser".
struct AuthUser {
    QString uid;
    QString email;
    QString name;
    AuthProvider provider = AuthProvider::ZorvikTeam;

    bool isAppEdition() const { return provider == AuthProvider::ZorvikApp; }
    static std::optional<AuthUser> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const AuthUser&) const = default;
};

// A typed link that goes with a comment's rich text.
struct ZorvikRichTextLink {
    QString kind;
    QString title;
    QUrl url;

    static std::optional<ZorvikRichTextLink> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const ZorvikRichTextLink&) const = default;
};

// The latest comment of the user's threads.
struct ZorvikLastComment {
    QString projectId;
    QString projectName;
    QString objectId;
    QString objectType;
    QString objectName;
    QString authorName;
    QString text;
    std::optional<QString> richText;
    double createdAt = 0;  // milliseconds since 1970
    bool pending = false;
    qint64 unreadCount = 0;
    bool followed = false;
    std::optional<QUrl> url;
    std::optional<QList<ZorvikRichTextLink>> links;

    static std::optional<ZorvikLastComment> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const ZorvikLastComment&) const = default;
};

enum class ZorvikBadgeTone { Red, Gray, Blue, None };

struct ZorvikBadgeDisplay {
    qint64 count = 0;
    ZorvikBadgeTone tone = ZorvikBadgeTone::None;
    bool operator==(const ZorvikBadgeDisplay&) const = default;
};

// The app edition's account summary.
struct ZorvikAccountSummary {
    struct UnreadMessages {
        qint64 followed = 0;
        qint64 unfollowed = 0;
        bool operator==(const UnreadMessages&) const = default;
    };
    struct UnreadNotifications {
        qint64 followed = 0;
        qint64 all = 0;
        bool operator==(const UnreadNotifications&) const = default;
    };

    qint64 openTasksToday = 0;
    UnreadMessages unreadMessages;
    UnreadNotifications unreadNotifications;
    std::optional<ZorvikLastComment> lastComment;
    std::optional<bool> calendarConnected;

    // The account badge of the menu-bar icon, or nothing when nothing is unread or open.
    std::optional<ZorvikBadgeDisplay> menuBarDisplay() const;

    static std::optional<ZorvikAccountSummary> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const ZorvikAccountSummary&) const = default;
};

namespace json {
// Strict readers: a value of the right JSON type, else nothing.
std::optional<QString> string(const QJsonObject& o, const QString& key);
std::optional<bool> boolean(const QJsonObject& o, const QString& key);
std::optional<double> number(const QJsonObject& o, const QString& key);
std::optional<qint64> integer(const QJsonObject& o, const QString& key);  // whole numbers only
// A member that may be absent or null (then `out` stays as it is): false only
// when it holds a value of another type.
bool optionalMember(const QJsonObject& o, const QString& key, std::optional<QString>& out);
bool optionalMember(const QJsonObject& o, const QString& key, std::optional<bool>& out);
// An absolute URL from a string, or nothing.
std::optional<QUrl> url(const QString& text);
// The integer part of a number, toward zero; nothing when not finite or out of the 64-bit range.
std::optional<qint64> truncatedInteger(double value);
}  // namespace json

}  // namespace tz

/*
 * Turns the room's published state into the texts, colours and flags of the room card, without
 * touching a widget or the state object. make() fills one presenter from its inputs and uses
 * sorted() for the participant rows; cleanGroupCode() stands apart and serves the join form.
 */
#include "popover/RoomPresenter.h"

#include <algorithm>

namespace tz::popover {

QString RoomPresenter::cleanGroupCode(const QString& value) {
    const QString upper = value.toUpper();
    QString kept;
    int count = 0;
    // Upper-casing comes before the count because it can lengthen the text ("ß" becomes "SS").
    // Going by code points counts a letter outside the basic plane once and never splits it.
    // "ab-12 cd/34ef" gives "AB12CD34".
    for (char32_t c : upper.toUcs4()) {
        if (count == 8) break;
        if (!QChar::isLetterOrNumber(c)) continue;
        kept += QString::fromUcs4(&c, 1);
        ++count;
    }
    return kept;
}

QList<ParticipantInfo> RoomPresenter::sorted(QList<ParticipantInfo> participants) {
    const auto key = [](const ParticipantInfo& p) {
        // Lower case makes "Ann", "bob", "Zed" sort in that order, where raw code points would put
        // "Zed" before "bob". Normalising gives "ë" one key whether it came as one character or as
        // a letter with a combining mark.
        return p.name.toLower().normalized(QString::NormalizationForm_C).toUcs4();
    };
    std::stable_sort(participants.begin(), participants.end(),
                     [&key](const ParticipantInfo& a, const ParticipantInfo& b) { return key(a) < key(b); });
    return participants;
}

RoomPresenter RoomPresenter::make(const Inputs& in) {
    using app::ConnectionStatus;
    RoomPresenter p;
    // Connecting already counts as the room view. Disconnected leaves headerStatus empty, and the
    // section then hides the dot along with the text.
    p.connectedView = in.status != ConnectionStatus::Disconnected;
    if (in.status == ConnectionStatus::Connecting) {
        p.headerStatus = QStringLiteral("Connecting…");
        p.headerDot = ColorToken::Orange;
    } else if (in.status == ConnectionStatus::Connected) {
        p.headerStatus = in.roomCode;
        p.headerDot = ColorToken::Green;
    }

    // A claim outranks the open microphone.
    if (in.youHaveClaim)
        p.card = {QStringLiteral("You claimed the mic"), QStringLiteral("You stay live until you release it."),
                  ColorToken::Green};
    else if (in.claimHolder)
        p.card = {in.claimHolder->name + QStringLiteral(" claimed the mic"), QStringLiteral("Stay muted until they release it."),
                  ColorToken::Orange, QStringLiteral(" claimed the mic")};
    else if (in.youAreLive)
        p.card = {QStringLiteral("You are live"), QStringLiteral("Your mic is the open one — speak away."), ColorToken::Green};
    else if (in.activeSpeaker)
        p.card = {QStringLiteral("Stay muted"), in.activeSpeaker->name + QStringLiteral(" is speaking."), ColorToken::Red};
    else
        p.card = {QStringLiteral("No active speaker"), QStringLiteral("Speak up to go live."), ColorToken::Secondary};

    // Without a room the list stays empty. "(you)" is decided by id, so of two people called Ann
    // just the one with this participant's id gets it.
    if (in.room)
        for (const ParticipantInfo& person : sorted(in.room->participants))
            p.rows.append({person.id, person.name + (person.id == in.participantId ? QStringLiteral(" (you)") : QString()),
                           person.level, person.isActive, person.hasClaim});

    p.micState = in.isMicMuted ? QStringLiteral("MUTED") : QStringLiteral("OPEN");
    p.micColor = in.isMicMuted ? ColorToken::Red : ColorToken::Green;
    // The flag and the label rest on the same input. When someone else holds the claim the label
    // is "Take over claim" and the flag stays false, so the button claims instead of releasing.
    p.claimReleases = in.youHaveClaim;
    p.claimLabel = in.youHaveClaim ? QStringLiteral("Release mic")
                   : in.claimHolder ? QStringLiteral("Take over claim")
                                    : QStringLiteral("Claim mic");
    if (!in.lastError.isNull()) p.error = in.lastError;
    // Depends on the error code alone, not on whether there is an error text.
    p.topUp = in.lastErrorCode == QLatin1String("insufficient_credits");
    p.caption = QStringLiteral("Costs 1 ") + in.balanceUnit + QStringLiteral(" per active minute while connected.");
    return p;
}

}  // namespace tz::popover

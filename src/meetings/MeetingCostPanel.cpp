/*
 * Hosts the cost card in a frameless window that stays on top, and decides where that window
 * appears. The controller builds and places the window at the first show(); later calls show the
 * same window without placing it again. The window's drag helper gets a callback that stores the
 * frame, and savedFrame() feeds it back into placement() when a window is next built.
 */
#include "meetings/MeetingCostPanel.h"

#include "core/FloatingPlacement.h"
#include "core/UserDefaults.h"
#include "core/WindowDrag.h"
#include "meetings/MeetingCostCard.h"
#include "platform/WindowHints.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tz::meetings {

const QString MeetingCostPanelController::frameKey = QStringLiteral("TaviMeetingCost");

namespace {
constexpr int kEdgeInset = 16;
constexpr int kHeaderZoneWidth = 86;
constexpr int kHeaderZoneHeight = 46;
constexpr int kFooterZoneHeight = 46;
}  // namespace

MeetingCostPanelWindow::MeetingCostPanelWindow(MeetingCostCounter& counter)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint) {
    setWindowTitle(QStringLiteral("Tavi meeting cost"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_ = new MeetingCostCard(counter, this);
    layout->addWidget(card_);
    // The first callback tells which presses may move the window, hence the negation of
    // reachesContent().
    new WindowDrag(this, [](const QPoint& pos) { return !reachesContent(pos); },
                   [this] { MeetingCostPanelController::saveFrame(frameGeometry()); });
}

// With a window of 312 × 196 the header zone is x ≥ 226 with y ≤ 46, and the footer zone is y ≥
// 150 over the full width.
bool MeetingCostPanelWindow::reachesContent(const QPoint& pos) {
    const bool headerButtons = pos.x() >= width - kHeaderZoneWidth && pos.y() <= kHeaderZoneHeight;
    const bool footer = pos.y() >= height - kFooterZoneHeight;
    return headerButtons || footer;
}

MeetingCostPanelController::MeetingCostPanelController(MeetingCostCounter& counter) : counter_(counter) {}

MeetingCostPanelController::~MeetingCostPanelController() {
    // The window has no parent, so it is deleted here. If it is already gone, the QPointer is null
    // and the delete does nothing.
    delete panel_.data();
}

std::optional<QRect> MeetingCostPanelController::savedFrame() {
    return storedWindowFrame(frameKey);
}

void MeetingCostPanelController::saveFrame(const QRect& frame) {
    storeWindowFrame(frameKey, frame);
}

QPoint MeetingCostPanelController::placement(const std::optional<QRect>& saved, const QList<QRect>& workAreas,
                                             const std::optional<QRect>& primaryWorkArea) {
    constexpr int w = MeetingCostPanelWindow::width;
    constexpr int h = MeetingCostPanelWindow::height;
    QRect area = primaryWorkArea.value_or(workAreas.isEmpty() ? QRect() : workAreas.first());
    QPoint topLeft(area.x() + area.width() - w - kEdgeInset, area.y() + kEdgeInset);
    if (saved) {
        // The centre picks the screen, so a frame hanging over an edge stays with the screen that
        // holds its middle. If no work area contains it, for instance after a monitor was
        // unplugged, the default corner stands.
        const QPoint centre = saved->center();
        for (const QRect& candidate : workAreas) {
            if (candidate.contains(centre)) {
                area = candidate;
                topLeft = saved->topLeft();
                break;
            }
        }
    }
    if (area.isNull() || area.isEmpty()) return QPoint(0, 0);
    // Inside the area when the panel fits; otherwise aligned with its left and bottom edges.
    const int x = std::min(std::max(topLeft.x(), area.x()), std::max(area.x(), area.x() + area.width() - w));
    // A top of 900 in an area from 0 to 1040 gives a bottom of 1096, cut to 1040, so y is 844. In
    // an area only 150 high y becomes -46: the bottom edges align and the top sticks out.
    const int bottom = topLeft.y() + h;
    const int areaBottom = area.y() + area.height();
    const int y = std::max(std::min(bottom, areaBottom), std::min(areaBottom, area.y() + h)) - h;
    return {x, y};
}

void MeetingCostPanelController::show() {
    if (!panel_) {
        panel_ = new MeetingCostPanelWindow(counter_);
        QList<QRect> areas;
        for (QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
        std::optional<QRect> primary;
        if (QScreen* screen = QGuiApplication::primaryScreen()) primary = screen->availableGeometry();
        const QRect wanted(placement(savedFrame(), areas, primary), panel_->size());
        QRect area = primary.value_or(QRect());
        // The search for a free place gets the work area that holds the wanted centre, or the
        // primary one if none does.
        for (const QRect& candidate : areas)
            if (candidate.contains(wanted.center())) area = candidate;
        markFloatingWindow(panel_);
        panel_->move(freeFloatingPlace(panel_, wanted, area));
        platform::keepOnAllWorkspaces(panel_->winId());
    }
    panel_->show();
    panel_->raise();
}

void MeetingCostPanelController::hide() {
    if (panel_) panel_->hide();
}

}  // namespace tz::meetings

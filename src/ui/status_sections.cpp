/*
 * Builds the three section widgets of the Status tab and the painter for activity rows. Each
 * section creates its child widgets once in its constructor and keeps the AppLocalizations pointer
 * given to applyTexts. Its render copies a PanelState, or the activity list, into texts, icons,
 * visibility and style-role properties. FolderSection and LastScanSection render nothing until
 * applyTexts has run. Button clicks go to std::function callbacks, and each callback is checked
 * for emptiness before it is called. The activity list is a QListView over ActivityListModel, and
 * ActivityDelegate paints each row from the model's roles using fixed geometry.
 */
#include "ui/status_sections.h"

#include "l10n/app_localizations.h"
#include "presenters/activity_list_model.h"
#include "presenters/status_presenters.h"
#include "theme/kn_colors.h"
#include "ui/status_widgets.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kn {

namespace {

// Creates a word-wrapping label owned by parent and tags it with an object name and a "textStyle"
// string property.
QLabel* label(QWidget* parent, const char* name, const char* textStyle, bool wrap = true) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setProperty("textStyle", QString::fromLatin1(textStyle));
    l->setWordWrap(wrap);
    return l;
}

// Every button made here gets a pointing-hand cursor and a "variant" string property next to its
// object name.
QPushButton* button(QWidget* parent, const char* name, const char* variant) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("variant", QString::fromLatin1(variant));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Keeps the accessible name equal to the visible text, so both change together on a language
// switch.
void setButtonText(QPushButton* b, const QString& text) {
    b->setText(text);
    b->setAccessibleName(text);
}

// Rasterises the themed icon at size × size in the colour that role has at the time of the call,
// so a later call picks up a new theme.
QPixmap iconPixmap(const QString& name, ColorRole role, int size) {
    return themedIcon(name, roleColor(role), size).pixmap(size, size);
}

} // namespace

// --- Folder

FolderSection::FolderSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("folderSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_path = label(this, "folderPath", "mono");
    layout->addWidget(m_path);

    // The failure tile is shown or hidden only by render, depending on whether the state carries a
    // player failure.
    m_detectionTile = new QFrame(this);
    m_detectionTile->setObjectName(QStringLiteral("detectionErrorTile"));
    m_detectionTile->setProperty("tintRole", QStringLiteral("error"));
    auto* tile = new QHBoxLayout(m_detectionTile);
    tile->setContentsMargins(12, 10, 12, 10);
    tile->setSpacing(10);
    m_detectionIcon = new QLabel(m_detectionTile);
    tile->addWidget(m_detectionIcon, 0, Qt::AlignTop);
    auto* tileText = new QVBoxLayout;
    tileText->setSpacing(2);
    m_detectionTitle = label(m_detectionTile, "detectionErrorTitle", "label");
    m_detectionText = label(m_detectionTile, "detectionErrorText", "body");
    tileText->addWidget(m_detectionTitle);
    tileText->addWidget(m_detectionText);
    tile->addLayout(tileText, 1);
    layout->addWidget(m_detectionTile);

    m_change = button(this, "changeFolderButton", "outlined");
    // An unset callback is skipped, because calling an empty std::function throws
    // std::bad_function_call.
    connect(m_change, &QPushButton::clicked, this, [this] {
        if (onChangeFolder)
            onChangeFolder();
    });
    layout->addWidget(m_change);

    m_hint = new QFrame(this);
    m_hint->setObjectName(QStringLiteral("folderHint"));
    m_hint->setProperty("hintBox", true);
    auto* hint = new QVBoxLayout(m_hint);
    hint->setContentsMargins(12, 10, 12, 6);
    hint->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_hintIcon = new QLabel(m_hint);
    first->addWidget(m_hintIcon, 0, Qt::AlignTop);
    m_hintPath = label(m_hint, "folderHintPath", "mono");
    first->addWidget(m_hintPath, 1);
    hint->addLayout(first);
    m_hintDetails = label(m_hint, "folderHintDetails", "body");
    hint->addWidget(m_hintDetails);
    m_hintToggle = button(m_hint, "folderHintToggle", "text");
    hint->addWidget(m_hintToggle, 0, Qt::AlignLeft);
    // The toggle redraws only the hint box; neither applyTexts nor render resets
    // m_showHintDetails, so the chosen state survives language and theme changes.
    connect(m_hintToggle, &QPushButton::clicked, this, [this] {
        m_showHintDetails = !m_showHintDetails;
        renderHint();
    });
    layout->addWidget(m_hint);
}

// Only the pointer is kept, so the texts object must outlive every later render of this section.
void FolderSection::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    setButtonText(m_change, texts.folderChange());
    m_hintPath->setText(texts.folderHintPath());
    m_hintDetails->setText(texts.folderHintDetails());
    renderHint();
}

// The icon is rebuilt on each call so it follows the current theme colours. The toggle's text
// waits until texts are known, but the visibility of the details is applied even before that.
void FolderSection::renderHint() {
    m_hintIcon->setPixmap(iconPixmap(QStringLiteral("info"), ColorRole::textMuted, 16));
    m_hintDetails->setVisible(m_showHintDetails);
    if (m_texts)
        setButtonText(m_hintToggle,
                      m_showHintDetails ? m_texts->folderHideDetails() : m_texts->folderShowDetails());
}

void FolderSection::render(const PanelState& state) {
    // Without texts there is nothing to show, so render is a no-op until applyTexts has been
    // called.
    if (!m_texts)
        return;
    // With no watched folder, the label shows the "none selected" text in the error role;
    // otherwise the role is set to an empty string.
    m_path->setText(state.watchedFolder.value_or(m_texts->folderNoneSelected()));
    m_path->setAccessibleName(m_path->text());
    setStyleRole(m_path, "role", state.watchedFolder ? QString() : QStringLiteral("error"));

    // When there is no failure, the tile is only hidden, and its labels keep their last texts.
    m_detectionTile->setVisible(state.playerFailure.has_value());
    if (state.playerFailure) {
        m_detectionIcon->setPixmap(iconPixmap(QStringLiteral("warning"), ColorRole::error, 20));
        m_detectionTitle->setText(m_texts->detectionErrorTitle());
        switch (*state.playerFailure) {
        case LmuPlayerFailure::settingsFileMissing:
            m_detectionText->setText(m_texts->detectionSettingsFileMissing());
            break;
        case LmuPlayerFailure::settingsFileUnreadable:
        // An unreadable file and a malformed file share one message.
        case LmuPlayerFailure::settingsFileMalformed:
            m_detectionText->setText(m_texts->detectionSettingsFileUnreadable());
            break;
        case LmuPlayerFailure::settingsFileNoName:
            m_detectionText->setText(m_texts->detectionSettingsFileNoName());
            break;
        }
    }
    // The icon is set on every render rather than once, so it is redrawn in the colours of the
    // current theme.
    m_change->setIcon(themedIcon(QStringLiteral("folder_open"), roleColor(ColorRole::textPrimary), 16));
    renderHint();
}

// --- Last scan

LastScanSection::LastScanSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lastScanSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_headline = new QWidget(this);
    m_headline->setObjectName(QStringLiteral("scanHeadline"));
    auto* headline = new QHBoxLayout(m_headline);
    headline->setContentsMargins(0, 0, 0, 0);
    headline->setSpacing(10);
    // The marker is 14 × 20 and places its children by hand rather than through a layout. The
    // 14-pixel spinner at (0,3) and the 8-pixel dot at (3,6) share the centre (7,10). render shows
    // only one of them at a time.
    auto* marker = new QWidget(m_headline);
    marker->setFixedSize(14, 20);
    m_headlineSpinner = new CircularSpinner(14, marker);
    m_headlineSpinner->setObjectName(QStringLiteral("scanHeadlineSpinner"));
    m_headlineSpinner->move(0, 3);
    m_dot = new QLabel(marker);
    m_dot->setObjectName(QStringLiteral("scanHeadlineDot"));
    m_dot->setFixedSize(8, 8);
    m_dot->move(3, 6);
    headline->addWidget(marker, 0, Qt::AlignTop);
    auto* headlineText = new QVBoxLayout;
    headlineText->setSpacing(2);
    m_headlineTitle = label(m_headline, "scanHeadlineTitle", "title");
    m_headlineSubtitle = label(m_headline, "scanHeadlineSubtitle", "caption");
    headlineText->addWidget(m_headlineTitle);
    headlineText->addWidget(m_headlineSubtitle);
    headline->addLayout(headlineText, 1);
    layout->addWidget(m_headline);

    m_noScan = label(this, "scanNoScanYet", "body");
    layout->addWidget(m_noScan);

    m_totals = new QWidget(this);
    m_totals->setObjectName(QStringLiteral("scanTotals"));
    auto* totals = new QHBoxLayout(m_totals);
    totals->setContentsMargins(0, 0, 0, 0);
    totals->setSpacing(8);
    // Index 0 is the uploaded chip and index 1 the queued chip. With equal stretch, they split the
    // row's width evenly.
    for (int i = 0; i < 2; ++i) {
        m_chips[i] = label(m_totals, i == 0 ? "uploadedChip" : "queuedChip", "label");
        m_chips[i]->setProperty("chip", true);
        m_chips[i]->setAlignment(Qt::AlignCenter);
        totals->addWidget(m_chips[i], 1);
    }
    layout->addWidget(m_totals);

    m_breakdown = new QWidget(this);
    m_breakdown->setObjectName(QStringLiteral("scanBreakdown"));
    // This layout holds only the breakdown lines, which render deletes and rebuilds.
    m_breakdownLayout = new QVBoxLayout(m_breakdown);
    m_breakdownLayout->setContentsMargins(0, 0, 0, 0);
    m_breakdownLayout->setSpacing(4);
    layout->addWidget(m_breakdown);

    auto* queued = new QHBoxLayout;
    queued->setSpacing(12);
    m_queuedLabel = label(this, "queuedUploadsLabel", "sectionTitle");
    // The fixed 120-pixel width keeps the value column in the same place whatever the label's
    // length in each language.
    m_queuedLabel->setFixedWidth(120);
    m_queuedValue = label(this, "queuedUploadsValue", "body");
    queued->addWidget(m_queuedLabel, 0, Qt::AlignTop);
    queued->addWidget(m_queuedValue, 1, Qt::AlignTop);
    layout->addLayout(queued);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_scan = button(this, "scanNowButton", "outlined");
    // The spinner is a child of the button and sits over it at a position set by hand, since a
    // push button has no layout. It stays hidden until a scan runs.
    m_scanSpinner = new CircularSpinner(14, m_scan);
    m_scanSpinner->setObjectName(QStringLiteral("scanNowSpinner"));
    m_scanSpinner->hide();
    // The filter lets this section see the button's resize events, so the spinner can be
    // re-centred.
    m_scan->installEventFilter(this);
    connect(m_scan, &QPushButton::clicked, this, [this] {
        if (onScanNow)
            onScanNow();
    });
    m_retry = button(this, "retryNowButton", "filled");
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (onRetryNow)
            onRetryNow();
    });
    buttons->addWidget(m_scan, 1);
    buttons->addWidget(m_retry, 1);
    layout->addLayout(buttons);
}

void LastScanSection::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    // The breakdown strings are already localised, so clearing the cache makes the next render
    // rebuild them even when the list compares equal. applyTexts does not render by itself.
    m_breakdownShown.clear(); // re-made in the new language
}

void LastScanSection::render(const PanelState& state) {
    if (!m_texts)
        return;
    // lastScanOf turns the state into ready-to-show, already translated strings plus the flags
    // that render uses.
    const LastScanView view = lastScanOf(state, *m_texts);

    // The headline and the "no scan yet" text each follow their own optional, independently of
    // each other.
    m_headline->setVisible(view.headline.has_value());
    m_noScan->setVisible(view.noScanText.has_value());
    m_noScan->setText(view.noScanText.value_or(QString()));
    if (view.headline) {
        const ScanHeadline& h = *view.headline;
        // A busy headline shows the spinner and otherwise the dot, both in the headline's colour
        // role.
        m_headlineSpinner->setVisible(h.busy);
        m_headlineSpinner->setColor(roleColor(h.color));
        m_dot->setVisible(!h.busy);
        setStyleRole(m_dot, "dotRole", QString::fromLatin1(colorRoleName(h.color)));
        m_headlineTitle->setText(h.title);
        m_headlineSubtitle->setVisible(h.subtitle.has_value());
        m_headlineSubtitle->setText(h.subtitle.value_or(QString()));
    }

    // The view may carry zero, one or two chips, and anything past two is ignored. For example,
    // one chip shows chip 0 and hides chip 1, while zero chips hide the whole row.
    m_totals->setVisible(!view.chips.isEmpty());
    for (int i = 0; i < 2; ++i) {
        const bool shown = i < view.chips.size();
        m_chips[i]->setVisible(shown);
        if (!shown)
            continue;
        const QString role = QString::fromLatin1(colorRoleName(view.chips[i].color));
        m_chips[i]->setText(view.chips[i].text);
        // The same role name is written to both properties, so the chip's text role and its tint
        // follow one colour.
        setStyleRole(m_chips[i], "role", role);
        setStyleRole(m_chips[i], "tintRole", role);
    }

    // The lines are rebuilt only when they change: most renders are for other reasons.
    if (view.breakdown != m_breakdownShown) {
        m_breakdownShown = view.breakdown;
        // Deleting the widget before its layout item removes each old line from the screen and
        // frees it, until takeAt returns null.
        while (QLayoutItem* item = m_breakdownLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& text : view.breakdown) {
            auto* line = new QWidget(m_breakdown);
            line->setObjectName(QStringLiteral("breakdownLine"));
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            auto* icon = new QLabel(line);
            icon->setObjectName(QStringLiteral("breakdownIcon"));
            icon->setPixmap(iconPixmap(QStringLiteral("remove_circle"), ColorRole::textMuted, 14));
            auto* words = label(line, "breakdownText", "body");
            words->setText(text);
            row->addWidget(icon, 0, Qt::AlignTop);
            row->addWidget(words, 1);
            m_breakdownLayout->addWidget(line);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            line->show(); // now, not on the next turn of the event loop
        }
    }
    // This visibility is set on every render, including those where the lines were left as they
    // were.
    m_breakdown->setVisible(!view.breakdown.isEmpty());

    m_queuedLabel->setText(view.queuedLabel);
    m_queuedValue->setText(view.queuedValue);
    // The accessible name joins the label and the value, so the value is announced together with
    // its label.
    m_queuedValue->setAccessibleName(view.queuedLabel + QStringLiteral(": ") + view.queuedValue);

    setButtonText(m_scan, view.scanButton);
    // While a scan runs, the button is disabled, so a second press cannot start another scan.
    m_scan->setEnabled(!view.scanning);
    m_scanSpinner->setVisible(view.scanning);
    if (view.scanning) {
        // The spinner sits where the icon would be; an empty icon keeps the room for it.
        QPixmap room(14, 14);
        room.fill(Qt::transparent);
        m_scan->setIcon(QIcon(room));
        m_scanSpinner->setColor(roleColor(ColorRole::textMuted));
        // The button's text may have changed width above, so the spinner is placed again on every
        // render while a scan runs.
        placeScanSpinner();
    } else {
        m_scan->setIcon(themedIcon(QStringLiteral("radar"), roleColor(ColorRole::textPrimary), 16));
    }
    m_retry->setVisible(view.retryShown);
    setButtonText(m_retry, view.retryButton);
    // This icon is drawn in fixed white instead of a theme role colour.
    m_retry->setIcon(themedIcon(QStringLiteral("cloud_upload"), QColor(Qt::white), 16));
}

// Centres the 14-pixel icon, a 4-pixel gap and the text as one group. For example, a 200-pixel
// button with 100-pixel text gives the group 118 pixels and a left edge of (200 − 118) / 2 = 41. A
// button narrower than the group gives a negative value, which is clamped to 8. A button 36 pixels
// high puts the spinner at y = 11.
void LastScanSection::placeScanSpinner() {
    const int iconWidth = 14;
    const int gap = 4;
    const int textWidth = m_scan->fontMetrics().horizontalAdvance(m_scan->text());
    const int left = (m_scan->width() - (iconWidth + gap + textWidth)) / 2;
    m_scanSpinner->move(std::max(8, left), (m_scan->height() - iconWidth) / 2);
}

bool LastScanSection::eventFilter(QObject* watched, QEvent* event) {
    // isVisibleTo(m_scan) checks only the spinner's own shown flag relative to the button, so it
    // holds even while the section is hidden.
    if (watched == m_scan && event->type() == QEvent::Resize && m_scanSpinner->isVisibleTo(m_scan))
        placeScanSpinner();
    // The event is passed on unchanged; the filter never consumes it.
    return QWidget::eventFilter(watched, event);
}

// --- Recent activity

QFont ActivityDelegate::fileNameFont() {
    // The TypeWriter hint asks for a fixed-pitch fallback if no "monospace" family exists. paint
    // and shownFileName both use this font, so the elision matches what is drawn.
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(12);
    return font;
}

QSize ActivityDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Each row has the same height and takes the option's full width, which matches the view's
    // uniform item sizes.
    return {option.rect.width(), kRowHeight};
}

namespace {
struct RowGeometry {
    QRect icon, title, fileName, age;
};
constexpr int kIcon = 18;

RowGeometry rowGeometry(const QRect& row, int ageWidth) {
    // For a 300 × 56 row whose age text is 30 pixels wide, the inner rect spans x 4 to 291 and y 9
    // to 46. The icon is 18 × 18 at (4,10) and the age box starts at x 262. The text starts at x
    // 33, the title is 217 wide, and the file name sits at y 29 with width 258, running under the
    // age.
    const QRect inner = row.adjusted(4, 9, -8, -9);
    RowGeometry g;
    g.icon = QRect(inner.left(), inner.top() + 1, kIcon, kIcon);
    g.age = QRect(inner.right() - ageWidth + 1, inner.top(), ageWidth, 18);
    const int textLeft = g.icon.right() + 12;
    g.title = QRect(textLeft, inner.top(), g.age.left() - 12 - textLeft, 18);
    g.fileName = QRect(textLeft, inner.top() + 20, inner.right() - textLeft, 16);
    return g;
}

// Builds the Inter font at a pixel size, so text size does not depend on screen DPI scaling.
QFont sized(int pixels, int weight = QFont::Normal) {
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}
} // namespace

// Repeats paint's geometry with the same 11-pixel age font, so the string returned is exactly the
// one paint draws.
QString ActivityDelegate::shownFileName(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString age = index.data(ActivityListModel::AgeRole).toString();
    const RowGeometry g = rowGeometry(option.rect, QFontMetrics(sized(11)).horizontalAdvance(age));
    return QFontMetrics(fileNameFont())
        .elidedText(index.data(ActivityListModel::FileNameRole).toString(), Qt::ElideRight,
                    g.fileName.width());
}

void ActivityDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // Colours are read at paint time, so a theme switch takes effect on the next repaint without
    // the model changing.
    const KnColors& c = KnColorsContext::c();
    // The model stores the colour role as an int, which is cast back to ColorRole here.
    const auto role = ColorRole(index.data(ActivityListModel::ColorRoleRole).toInt());
    const QString age = index.data(ActivityListModel::AgeRole).toString();
    const QFont ageFont = sized(11);
    const RowGeometry g = rowGeometry(option.rect, QFontMetrics(ageFont).horizontalAdvance(age));
    // Saving and restoring the painter stops this row's pen, font and antialiasing from reaching
    // other rows.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    themedIcon(index.data(ActivityListModel::IconRole).toString(), c.role(int(role)), kIcon)
        .paint(painter, g.icon);
    painter->setPen(c.textPrimary);
    const QFont titleFont = sized(13, QFont::DemiBold);
    painter->setFont(titleFont);
    painter->drawText(
        g.title, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont).elidedText(index.data().toString(), Qt::ElideRight, g.title.width()));
    painter->setPen(c.textSecondary);
    painter->setFont(fileNameFont());
    painter->drawText(g.fileName, Qt::AlignLeft | Qt::AlignVCenter, shownFileName(option, index));
    painter->setPen(c.textMuted);
    painter->setFont(ageFont);
    painter->drawText(g.age, Qt::AlignRight | Qt::AlignVCenter, age);
    // A thin divider between neighbouring rows.
    if (index.row() < index.model()->rowCount() - 1) {
        painter->setPen(QPen(c.borderSubtle, 1));
        painter->drawLine(QPointF(option.rect.left(), option.rect.bottom() + 0.5),
                          QPointF(option.rect.right(), option.rect.bottom() + 0.5));
    }
    painter->restore();
}

// The model is parented to the section, so it lives as long as the section does.
ActivitySection::ActivitySection(QWidget* parent) : QWidget(parent), m_model(new ActivityListModel(this)) {
    setObjectName(QStringLiteral("activitySection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_empty = label(this, "activityEmpty", "caption");
    layout->addWidget(m_empty);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("activityList"));
    m_list->setModel(m_model);
    // The delegate is parented to the list and is destroyed with it.
    m_list->setItemDelegate(new ActivityDelegate(m_list));
    // Uniform sizes let the view take one row's size hint for every row, which holds here because
    // each row is kRowHeight tall.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // One wheel or arrow step scrolls half a row, which is 28 pixels.
    m_list->verticalScrollBar()->setSingleStep(ActivityDelegate::kRowHeight / 2);
    m_list->verticalScrollBar()->setObjectName(QStringLiteral("activityScroll"));
    layout->addWidget(m_list);
}

void ActivitySection::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    m_empty->setText(texts.activityEmpty());
    // The model also gets the texts, since it produces the titles and ages shown in each row.
    m_model->setTexts(texts);
    m_list->setAccessibleName(texts.sectionRecentActivityTitle());
}

void ActivitySection::render(const QList<ActivityEvent>& events, const QDateTime& now) {
    m_model->setEvents(events, now);
    const int rows = m_model->rowCount();
    m_empty->setVisible(rows == 0);
    m_list->setVisible(rows > 0);
    // Three rows give 168 pixels, while six would give 336 and are capped at 280, after which the
    // list scrolls. With zero rows, the list is hidden at height 0 and the empty text shows
    // instead.
    m_list->setFixedHeight(std::min(rows * ActivityDelegate::kRowHeight, kMaxListHeight));
}

} // namespace kn

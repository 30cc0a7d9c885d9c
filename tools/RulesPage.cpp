/*
 * Lets the user assemble a list of filter rules and shows roughly how many library tracks they
 * select. The chosen rule kind decides which parameter widgets are visible and which of their
 * values go into a new rule. Row n of the visible list stands for element n of the rule vector, so
 * the two are changed together. Adding, removing, clearing, changing the rule kind or switching
 * between AND and OR ends in a fresh count, which reads the library into a buffer shared with the
 * genre list.
 */
#include "tools/RulesPage.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "library/MediaLibrary.h"
#include "tools/PlaylistGenerator.h"

namespace qln {

namespace {

// Sort order asked of the library when the estimate contains a rule whose result depends on which
// tracks come first.
const char* const kLibraryOrder = "artist, album, track_number";

const char* const kAddStyle =
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #14b8a6, stop:1 #0d9488);"
    " color: white; font-weight: bold; border: 1px solid #0d9488; border-radius: 1px; padding: 5px 14px; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2dd4bf, stop:1 #14b8a6); }";

}  // namespace

// updateParamVisibility must follow buildWidgets because it works on the widgets created there. It
// also replaces the provisional spin box ranges with those of the preselected rule kind. A null
// library is accepted: the page still works, with a placeholder genre and a blank estimate.
RulesPage::RulesPage(MediaLibrary* library, QWidget* parent) : QWizardPage(parent), library_(library) {
    setTitle(QStringLiteral("Build Rules"));
    setSubTitle(QStringLiteral(
        "Add one or more rules to filter your library. Combine with AND (all must match) or OR (any match)."));
    buildWidgets();
    updateParamVisibility();
}

// Creates the whole page and connects the signals last, so that setting initial values cannot call
// a slot while estimateLabel_ and other members are still null.
void RulesPage::buildWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto* addGroup = new QGroupBox(QStringLiteral("ADD RULE"), this);
    auto* addLayout = new QVBoxLayout(addGroup);
    addLayout->setSpacing(6);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(QStringLiteral("Rule type:"), addGroup));
    ruleTypeBox_ = new QComboBox(addGroup);
    // The position in this box is used directly as the rule type, both here and in addRule. The
    // enum therefore has to start at zero and have no gaps, and the box must not be sorted or
    // filtered.
    for (int type = GenreMatch; type <= AutoDjWeighted; ++type) ruleTypeBox_->addItem(ruleTypeName(type));
    ruleTypeBox_->setCurrentIndex(RandomSelection);
    typeRow->addWidget(ruleTypeBox_, 1);
    addLayout->addLayout(typeRow);

    auto* params = new QHBoxLayout;
    params->setSpacing(8);
    genreLabel_ = new QLabel(QStringLiteral("Genre:"), addGroup);
    genreBox_ = new QComboBox(addGroup);
    genreBox_->setMinimumWidth(160);
    artistLabel_ = new QLabel(QStringLiteral("Artist:"), addGroup);
    artistEdit_ = new QLineEdit(addGroup);
    artistEdit_->setPlaceholderText(QStringLiteral("partial match..."));
    decadeLabel_ = new QLabel(QStringLiteral("Decade:"), addGroup);
    decadeBox_ = new QComboBox(addGroup);
    // The text is what the user sees, and the item data holds the first year as a number: "1980s"
    // carries 1980, which addRule reads back with currentData.
    for (int year = 1950; year <= 2020; year += 10) decadeBox_->addItem(QString("%1s").arg(year), year);
    // Index 3 is 1950 + 3 * 10, so the 1980s are preselected.
    decadeBox_->setCurrentIndex(3);
    firstBoundLabel_ = new QLabel(QStringLiteral("Min:"), addGroup);
    firstBoundSpin_ = new QSpinBox(addGroup);
    // These bounds and values are only a starting state. updateParamVisibility sets the range and
    // value again each time a rule kind that uses the spin boxes is chosen.
    firstBoundSpin_->setRange(0, 99999);
    firstBoundSpin_->setValue(1980);
    secondBoundLabel_ = new QLabel(QStringLiteral("Max:"), addGroup);
    secondBoundSpin_ = new QSpinBox(addGroup);
    secondBoundSpin_->setRange(0, 99999);
    secondBoundSpin_->setValue(1989);
    valueLabel_ = new QLabel(QStringLiteral("Value:"), addGroup);
    valueSpin_ = new QSpinBox(addGroup);
    valueSpin_->setRange(1, 9999);
    valueSpin_->setValue(50);
    noParamsLabel_ = new QLabel(QStringLiteral("(no additional parameters)"), addGroup);
    noParamsLabel_->setStyleSheet(QStringLiteral("color: #64748b; font-style: italic; font-size: 12px;"));
    // All the parameter widgets share one row. Hidden widgets take no space in a layout, so just
    // those of the current rule kind appear side by side, and the artist field is the one that
    // grows.
    for (QWidget* w : parameterWidgets()) params->addWidget(w, w == artistEdit_ ? 1 : 0);
    params->addStretch();
    addLayout->addLayout(params);

    auto* addButton = new QPushButton(QStringLiteral("＋  Add Rule"), addGroup);
    addButton->setStyleSheet(kAddStyle);
    addLayout->addWidget(addButton, 0, Qt::AlignLeft);
    layout->addWidget(addGroup);

    auto* activeGroup = new QGroupBox(QStringLiteral("ACTIVE RULES"), this);
    auto* activeLayout = new QVBoxLayout(activeGroup);
    rulesList_ = new QListWidget(activeGroup);
    rulesList_->setFixedHeight(110);
    activeLayout->addWidget(rulesList_);
    auto* listButtons = new QHBoxLayout;
    removeButton_ = new QPushButton(QStringLiteral("Remove Selected"), activeGroup);
    removeButton_->setEnabled(false);
    auto* clearButton = new QPushButton(QStringLiteral("Clear All"), activeGroup);
    listButtons->addWidget(removeButton_);
    listButtons->addWidget(clearButton);
    listButtons->addStretch();
    activeLayout->addLayout(listButtons);
    layout->addWidget(activeGroup);

    auto* combine = new QHBoxLayout;
    combine->addWidget(new QLabel(QStringLiteral("Combine rules:"), this));
    andButton_ = new QRadioButton(QStringLiteral("AND (all must match)"), this);
    orButton_ = new QRadioButton(QStringLiteral("OR (any match)"), this);
    andButton_->setChecked(true);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(andButton_);
    group->addButton(orButton_);
    combine->addWidget(andButton_);
    combine->addWidget(orButton_);
    combine->addStretch();
    estimateLabel_ = new QLabel(this);
    estimateLabel_->setStyleSheet(QStringLiteral("color: #64748b;"));
    combine->addWidget(estimateLabel_);
    layout->addLayout(combine);

    connect(ruleTypeBox_, &QComboBox::currentIndexChanged, this, [this] {
        updateParamVisibility();
        updateMatchCount();
    });
    connect(addButton, &QPushButton::clicked, this, &RulesPage::addRule);
    connect(removeButton_, &QPushButton::clicked, this, &RulesPage::removeSelected);
    connect(clearButton, &QPushButton::clicked, this, &RulesPage::clearAll);
    // The current row is -1 when the list has none, which disables the button.
    connect(rulesList_, &QListWidget::currentRowChanged, this,
            [this](int row) { removeButton_->setEnabled(row >= 0); });
    // One connection covers both choices: the group is exclusive, so picking either button toggles
    // the AND button. Connecting the OR button as well would read the library twice for each
    // switch.
    connect(andButton_, &QRadioButton::toggled, this, &RulesPage::updateMatchCount);
}

// Both the row layout and the hiding in updateParamVisibility go through this list. A new
// parameter widget has to be added here, or it is neither placed in the row nor hidden for other
// rule kinds.
QList<QWidget*> RulesPage::parameterWidgets() const {
    return {genreLabel_, genreBox_,        artistLabel_,    artistEdit_,       decadeLabel_,
            decadeBox_,  firstBoundLabel_, firstBoundSpin_, secondBoundLabel_, secondBoundSpin_,
            valueLabel_, valueSpin_,       noParamsLabel_};
}

bool RulesPage::matchAll() const {
    return andButton_->isChecked();
}

// Hides everything first and then shows what the current kind needs, so no case has to know which
// kind was chosen before. Spin boxes go back to their defaults on each call, while the artist text
// and the chosen genre and decade are kept.
void RulesPage::updateParamVisibility() {
    for (QWidget* w : parameterWidgets()) w->hide();
    auto bounds = [this](const char* first, int min, int max, int from, int to) {
        firstBoundLabel_->setText(QString::fromUtf8(first));
        secondBoundLabel_->setText(QStringLiteral("to:"));
        // The range has to be set before the value, because a spin box clamps to its present
        // range. Going from stars (1 to 5) to minimum BPM (60 to 999) the other way round would
        // cut 128 down to 5 and then lift it to 60. The value helper below keeps the same order.
        for (QSpinBox* spin : {firstBoundSpin_, secondBoundSpin_}) spin->setRange(min, max);
        firstBoundSpin_->setValue(from);
        secondBoundSpin_->setValue(to);
        for (QWidget* w : {static_cast<QWidget*>(firstBoundLabel_), static_cast<QWidget*>(firstBoundSpin_),
                           static_cast<QWidget*>(secondBoundLabel_), static_cast<QWidget*>(secondBoundSpin_)})
            w->show();
    };
    auto value = [this](const char* label, int min, int max, int initial) {
        valueLabel_->setText(QString::fromUtf8(label));
        valueSpin_->setRange(min, max);
        valueSpin_->setValue(initial);
        valueLabel_->show();
        valueSpin_->show();
    };
    switch (ruleTypeBox_->currentIndex()) {
        case GenreMatch:
            genreLabel_->show();
            genreBox_->show();
            break;
        case ArtistContains:
            artistLabel_->show();
            artistEdit_->show();
            break;
        case Decade:
            decadeLabel_->show();
            decadeBox_->show();
            break;
        case YearRange:
            bounds("Year from:", 1900, 2099, 1980, 1989);
            break;
        case BpmRange:
            bounds("BPM from:", 0, 999, 90, 130);
            break;
        case MinRating:
            value("Min stars (1-5):", 1, 5, 3);
            break;
        case MostPlayed:
            value("Top N tracks:", 1, 9999, 50);
            break;
        case LeastPlayed:
            value("Bottom N tracks:", 1, 9999, 50);
            break;
        case RandomSelection:
            value("Max tracks:", 1, 9999, 50);
            break;
        case HighEnergy:
            value("Min BPM:", 60, 999, 128);
            break;
        case NeverPlayed:
        case AutoDjWeighted:
            noParamsLabel_->show();
            break;
        default:
            break;
    }
}

// Copies just the fields the chosen kind uses and leaves the others of GeneratorRule at their
// defaults. The cases must match the widgets shown by updateParamVisibility, or a rule would take
// its value from a hidden field.
void RulesPage::addRule() {
    GeneratorRule rule;
    rule.type = ruleTypeBox_->currentIndex();
    switch (rule.type) {
        case GenreMatch:
            rule.text = genreBox_->currentText();
            break;
        case ArtistContains:
            rule.text = artistEdit_->text().trimmed();
            // An artist of blanks only is ignored: no rule is added and the estimate stays as it
            // was.
            if (rule.text.isEmpty()) return;
            break;
        case Decade:
            rule.text = decadeBox_->currentText();
            rule.value1 = decadeBox_->currentData().toInt();
            break;
        case YearRange:
        case BpmRange:
            rule.value1 = firstBoundSpin_->value();
            rule.value2 = secondBoundSpin_->value();
            break;
        case MinRating:
        case MostPlayed:
        case LeastPlayed:
        case RandomSelection:
        case HighEnergy:
            rule.value1 = valueSpin_->value();
            break;
        case NeverPlayed:
        case AutoDjWeighted:
            break;
        default:
            return;
    }
    rules_.push_back(rule);
    // The number is taken after the push, so the first rule is shown as 1.
    rulesList_->addItem(QString("%1. %2").arg(QString::number(rules_.size()), rule.describe()));
    updateMatchCount();
}

// Uses the list row as the index into rules_, which holds because both are appended to and erased
// from at the same position.
void RulesPage::removeSelected() {
    const int row = rulesList_->currentRow();
    if (row < 0 || size_t(row) >= rules_.size()) return;
    // takeItem hands ownership to the caller, so the item has to be deleted here.
    delete rulesList_->takeItem(row);
    rules_.erase(rules_.begin() + row);
    removeButton_->setEnabled(false);
    updateMatchCount();
}

void RulesPage::clearAll() {
    rulesList_->clear();
    rules_.clear();
    removeButton_->setEnabled(false);
    updateMatchCount();
}

// The wizard calls this when the page is entered with Next. The genre list is rebuilt from the
// library each time, so it must be cleared first or the entries would pile up.
void RulesPage::initializePage() {
    genreBox_->clear();
    if (library_) {
        QSet<QString> genres;
        library_->allTrackRuleFields(std::string(), ruleFields_);
        for (const TrackRecord& track : ruleFields_) {
            // Trimming makes " Rock" and "Rock" one entry, and blank genres are dropped. The set
            // compares case, so "Rock" and "rock" both stay, and the sort below puts them next to
            // each other.
            const QString genre = QString::fromStdString(track.genre).trimmed();
            if (!genre.isEmpty()) genres.insert(genre);
        }
        QStringList sorted(genres.begin(), genres.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        genreBox_->addItems(sorted);
    }
    if (genreBox_->count() == 0) genreBox_->addItem(QStringLiteral("(no genres in library)"));
    updateMatchCount();
}

// Rereads the library on the calling thread each time, so its cost grows with the library. With no
// library the label is blank rather than showing zero.
void RulesPage::updateMatchCount() {
    if (!library_) {
        estimateLabel_->clear();
        return;
    }
    // The library's order matters only to rules that keep the first N;
    // without one the table's own order selects the same tracks, unsorted.
    const bool ordered = PlaylistGenerator::selectionDependsOnOrder(rules_);
    // Only the fields the rules test are read: the count is the same.
    library_->allTrackRuleFields(ordered ? kLibraryOrder : std::string(), ruleFields_,
                                 PlaylistGenerator::fieldsRead(rules_));
    // The last argument is true for OR, hence the negated matchAll. A result of one track reads
    // "~1 matching track", and zero takes the plural.
    const size_t count = PlaylistGenerator::combine(ruleFields_, rules_, !matchAll()).size();
    estimateLabel_->setText(
        QString("~%1 matching %2").arg(QString::number(count), count == 1 ? QString("track") : QString("tracks")));
}

}  // namespace qln

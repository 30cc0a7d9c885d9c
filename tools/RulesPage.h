#pragma once

#include <QWizardPage>

#include <vector>

#include "tools/GeneratorRule.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace qln {

class MediaLibrary;

// The generator wizard's rules page: pick a rule kind, set what it needs,
// add it; remove one or clear all; every rule or any rule must match. A grey
// estimate counts the matching tracks after every change, read afresh from
// the library (only the fields the rules test). The rules live as long as
// the page, so Back and Next keep them. GUI thread only.
class RulesPage : public QWizardPage {
    Q_OBJECT

public:
    RulesPage(MediaLibrary* library, QWidget* parent = nullptr);

    void initializePage() override;

    const std::vector<GeneratorRule>& rules() const { return rules_; }
    // "AND (all must match)" is chosen.
    bool matchAll() const;

    QComboBox* ruleTypeBox() const { return ruleTypeBox_; }
    QComboBox* genreBox() const { return genreBox_; }
    QLineEdit* artistEdit() const { return artistEdit_; }
    QComboBox* decadeBox() const { return decadeBox_; }
    QLabel* firstBoundLabel() const { return firstBoundLabel_; }
    QSpinBox* firstBoundSpin() const { return firstBoundSpin_; }
    QLabel* secondBoundLabel() const { return secondBoundLabel_; }
    QSpinBox* secondBoundSpin() const { return secondBoundSpin_; }
    QLabel* valueLabel() const { return valueLabel_; }
    QSpinBox* valueSpin() const { return valueSpin_; }
    QListWidget* rulesList() const { return rulesList_; }
    QPushButton* removeButton() const { return removeButton_; }
    QRadioButton* andButton() const { return andButton_; }
    QRadioButton* orButton() const { return orButton_; }
    QLabel* estimateLabel() const { return estimateLabel_; }
    // The thirteen parameter widgets, labels and fields in row order.
    QList<QWidget*> parameterWidgets() const;

public slots:
    void addRule();
    void removeSelected();
    void clearAll();
    void updateParamVisibility();
    void updateMatchCount();

private:
    void buildWidgets();

    MediaLibrary* library_;
    std::vector<GeneratorRule> rules_;
    // What the last estimate read, kept only for its room: each estimate
    // reads the library afresh into it.
    std::vector<TrackRecord> ruleFields_;

    QComboBox* ruleTypeBox_ = nullptr;
    QLabel* genreLabel_ = nullptr;
    QComboBox* genreBox_ = nullptr;
    QLabel* artistLabel_ = nullptr;
    QLineEdit* artistEdit_ = nullptr;
    QLabel* decadeLabel_ = nullptr;
    QComboBox* decadeBox_ = nullptr;
    QLabel* firstBoundLabel_ = nullptr;
    QSpinBox* firstBoundSpin_ = nullptr;
    QLabel* secondBoundLabel_ = nullptr;
    QSpinBox* secondBoundSpin_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    QSpinBox* valueSpin_ = nullptr;
    QLabel* noParamsLabel_ = nullptr;
    QListWidget* rulesList_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QRadioButton* andButton_ = nullptr;
    QRadioButton* orButton_ = nullptr;
    QLabel* estimateLabel_ = nullptr;
};

}  // namespace qln

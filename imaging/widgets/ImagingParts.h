#pragma once
// Pieces the create-image and imaging-progress pages share: the left pane
// (logo, "Create Image", the explanation), the Yes/No question box, the
// tree look, and the registration of the create-image page.

#include <QList>
#include <QString>

class QGridLayout;
class QTreeWidget;
class QWidget;

// Logo, title and explanation above each other; a vertical line on the
// right. descriptionWidth 0 lets the text take the pane's width.
QGridLayout* MakeImagingLeftPane(QWidget* page, int descriptionWidth);
// The same pane with another heading and explanation.
QGridLayout* MakeImagingLeftPane(QWidget* page, int descriptionWidth, const QString& heading,
                                 const QString& description);

// The kit's question box with Yes and No; true when Yes was pressed.
// heading is shown bold above the text.
bool AskYesNo(QWidget* parent, const QString& heading, const QString& text);

// White header sections of the scale's height with the sort arrows, the
// kit's scroll bars.
void StyleImagingTree(QTreeWidget* tree);

// Black text for every label under root but those in keep: the page frame's
// grey outline colour would otherwise reach them.
void InkLabels(QWidget* root, const QList<QWidget*>& keep = {});

// Registers how the create-image page, the imaging chooser and its veil and
// the recovery-from-image page are made (ui/pages/PageServices.h).
void RegisterImagingPages();

/*
 * Runs a forward search that resumes where the last one stopped. FindFirst and FindNext differ
 * only in resetting FindPosition and in which message a failed search sends.
 */
#include "ui/kit/FindFile.h"

#include <QCoreApplication>

FindFile::FindFile(QObject* parent) : QObject(parent) {}

void FindFile::FindFirst(const QString& text)
{
    FirstSearch = true;
    FindPosition = 0;
    Search(text);
}

void FindFile::FindNext(const QString& text)
{
    if (text.isEmpty()) return;
    FirstSearch = false;
    Search(text);
}

void FindFile::Search(const QString& text)
{
    // An empty text looks for nothing and says nothing.
    if (text.isEmpty()) return;
    const std::size_t count = items_ ? items_->Count() : 0;
    for (std::size_t i = FindPosition; i < count; ++i) {
        if (!items_->Name(i).contains(text, Qt::CaseInsensitive)) continue;
        // Stored before the signal, so a slot that searches again starts after this match: a hit
        // at 4 resumes at 5.
        FindPosition = i + 1;
        items_->Reveal(i);
        emit ShowFindNext();
        return;
    }
    FindPosition = count;
    emit InfoSignal(FirstSearch ? QCoreApplication::translate("FindFile", "No matching entries found.")
                                : QCoreApplication::translate("FindFile", "No more matching entries found."));
    emit ClearSearchBox();
}

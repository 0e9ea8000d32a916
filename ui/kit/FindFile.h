#pragma once
// The finder behind the search box: walks the found items of the current
// result view in order and stops at the next one whose name contains the
// search text, compared without regard to case.
//
// The results window tells the finder what to walk (Items): how many items
// the current view has, their names, and how to select and reveal one.
// Without items every search finds nothing.

#include <QObject>
#include <QString>
#include <cstddef>

class FindFile : public QObject {
    Q_OBJECT
public:
    // The found items of the current result view, in search order.
    class Items {
    public:
        virtual ~Items() = default;
        virtual std::size_t Count() const = 0;
        virtual QString Name(std::size_t index) const = 0;
        // Selects the item and makes it visible in the views.
        virtual void Reveal(std::size_t index) = 0;
    };

    explicit FindFile(QObject* parent = nullptr);

    // The items searched from now on (not owned; null: none).
    void SetItems(Items* items) { items_ = items; }
    Items* CurrentItems() const { return items_; }

    // Searches from the first item: on a match the item is revealed and
    // ShowFindNext() emitted; with none, InfoSignal("No matching entries
    // found.") and ClearSearchBox().
    void FindFirst(const QString& text);
    // Goes on after the items already visited; an empty text does
    // nothing. At the end, InfoSignal("No more matching entries found.")
    // and ClearSearchBox().
    void FindNext(const QString& text);

    // The index of the next item to look at.
    std::size_t FindPosition = 0;
    // The running search started with FindFirst.
    bool FirstSearch = false;

signals:
    void InfoSignal(QString message);
    void ClearSearchBox();
    void ShowFindNext();

private:
    void Search(const QString& text);

    Items* items_ = nullptr;
};

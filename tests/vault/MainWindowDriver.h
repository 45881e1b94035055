// Driving the real main window over a vault built like the delivered one:
// records written before the window opens, the window opened on the folder
// level without the login, and the user's gestures — double clicks on list
// rows, clicks on column headers, the modal windows answered step by step.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "VaultFixture.h"
#include "forms/Main.h"
#include "shared/VaultListModel.h"

// Writes one record of a category into the vault (the window must not be
// open): the folder and the named fields.
inline void addValues(const VaultFolder& vault, const std::string& category, int rootID,
                      const std::map<std::string, std::string>& values) {
    vault.withVault([&](const std::string& db) {
        auto t = vault.table(db, category);
        t->Append();
        t->FieldByName("RootID").SetAsInteger(rootID);
        for (const auto& [field, value] : values) t->FieldByName(field).SetAsString(value);
        t->Post();
    });
}

// The main window on the folder level of the vault, shown.
inline std::unique_ptr<TMainForm> openMainWindow(const VaultFolder& vault) {
    auto form = std::make_unique<TMainForm>(vault.home());
    if (!form->ConnectVault(true)) return nullptr;
    form->ListFolders();
    form->show();
    return form;
}

inline QString caption(TMainForm& form) {
    return form.findChild<QLabel*>(QStringLiteral("MainLabel"))->text();
}

inline QListView* mainList(TMainForm& form) {
    return form.findChild<QListView*>(QStringLiteral("MainList"));
}

inline QTreeView* itemsList(TMainForm& form) {
    return form.findChild<QTreeView*>(QStringLiteral("ItemsList"));
}

// The first shown row whose column holds the text; -1 when none.
inline int rowOf(const TVaultListModel* model, const QString& text, int column = 0) {
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->Value(r, column) == text) return r;
    }
    return -1;
}

// Clicks the row (selecting it), as a user would.
inline void clickRow(QAbstractItemView* view, int row) {
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

inline void doubleClickRow(QAbstractItemView* view, int row) {
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Double-clicks the row of the main list captioned `text`.
inline void enter(TMainForm& form, const QString& text) {
    const int row = rowOf(form.MainModel(), text);
    QVERIFY2(row >= 0, qPrintable(text));
    doubleClickRow(mainList(form), row);
}

inline void clickHeader(QTreeView* view, int column) {
    QHeaderView* header = view->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
}

// Runs one step on each showing of a modal window of type T, in order: the
// next step waits until the window was shown again (or another one of the
// type shows). Keep the object until the steps ran (Done()).
template <typename T>
class ModalSteps : public QObject {
public:
    explicit ModalSteps(QList<std::function<void(T*)>> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
        m_timer.start();
    }
    bool Done() const { return m_next >= m_steps.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_last && event->type() == QEvent::Show) m_shownAgain = true;
        return false;
    }

private:
    void Tick() {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible() || Done()) return;
        if (window == m_last && !m_shownAgain) return;
        if (window != m_last) {
            if (m_last) m_last->removeEventFilter(this);
            m_last = window;
            window->installEventFilter(this);
        }
        m_shownAgain = false;
        m_steps[m_next++](window);
    }

    QList<std::function<void(T*)>> m_steps;
    qsizetype m_next = 0;
    bool m_shownAgain = false;
    QPointer<T> m_last;
    QTimer m_timer;
};

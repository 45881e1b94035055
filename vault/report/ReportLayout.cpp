// A band is first made into items relative to its own top (its texts broken
// into lines, its rows of elements pushed down by the lines wrapped above
// them), then placed on the pages: whole, or row by row when it may be split.
#include "report/ReportLayout.h"

#include <QLocale>
#include <algorithm>
#include <map>

#include "report/ReportFonts.h"

namespace {

constexpr qreal kEpsilon = 1e-6;
// The width of a band's bottom line, mm (one design pixel).
constexpr qreal kBottomLine = kReportMmPerPixel;

// One item of a band and the vertical span it takes, relative to the band.
struct TBandItem {
    qreal top = 0;
    qreal bottom = 0;
    TReportItem item;
};

struct TPreparedBand {
    const TReportBand* band = nullptr;
    qreal height = 0;  // mm, stretched
    QList<TBandItem> items;
};

void moveItem(TReportItem& item, qreal dy) {
    std::visit(
        [dy](auto& i) {
            if constexpr (std::is_same_v<std::decay_t<decltype(i)>, TReportLine>)
                i.line.translate(0, dy);
            else
                i.box.translate(0, dy);
        },
        item);
}

class TLayouter {
public:
    TLayouter(const TReportTemplate& report, const TReportData& data, const QDate& printDate)
        : m_report(report), m_data(data), m_printDate(printDate) {
        m_document.title = report.title;
        m_document.paper = report.paper;
        m_document.margins = report.margins;
        m_content = m_document.ContentRect();
        m_bandWidth = std::min(report.bandWidth * kReportMmPerPixel, m_content.width());
    }

    TReportDocument Run() {
        if (m_data.rows.isEmpty() && !m_report.printIfEmpty) return m_document;
        NewPage();
        if (m_report.titleBand.enabled) PlaceWhole(m_report.titleBand, -1);
        if (m_report.groupBand.enabled) {
            QString lastKey;
            for (int row = 0; row < m_data.rows.size(); ++row) {
                const QString key = m_report.groupBand.groupExpression.isEmpty()
                                        ? QString::number(row)
                                        : Evaluate(m_report.groupBand.groupExpression, row);
                if (row > 0 && key == lastKey) continue;
                lastKey = key;
                if (m_report.groupBand.forceNewPage && m_pageHasGroup) NewPage();
                PlaceSplit(Prepare(m_report.groupBand, row));
                m_pageHasGroup = true;
            }
        }
        if (m_report.summary.enabled) PlaceWhole(m_report.summary, -1);
        return std::move(m_document);
    }

private:
    QString Evaluate(const QString& expression, int row) const {
        return EvaluateReportExpression(expression, m_report.dataSetName, m_data, row);
    }

    QString ElementText(const TReportElement& element, int row) const {
        switch (element.kind) {
            case TReportElement::Kind::Label:
                return element.text;
            case TReportElement::Kind::Expression:
                return Evaluate(element.text, row);
            case TReportElement::Kind::SystemData:
                break;
            case TReportElement::Kind::Picture:
                return {};
        }
        switch (element.data) {
            case TReportSystemData::PageNumber:
                return element.text + QString::number(m_document.pages.size());
            case TReportSystemData::RecordCount:
                return element.text + QString::number(m_data.rows.size());
            case TReportSystemData::Date:
                break;
        }
        return element.text + QLocale().toString(m_printDate, QLocale::ShortFormat);
    }

    // The band's items relative to its top, for `row` (-1: none).
    TPreparedBand Prepare(const TReportBand& band, int row) const {
        TPreparedBand prepared;
        prepared.band = &band;
        // Extra height of each row of elements (elements sharing a top).
        std::map<qreal, qreal> rowExtra;
        struct Made {
            qreal designTop;
            QList<TBandItem> items;
        };
        QList<Made> made;
        for (const TReportElement& element : band.elements) {
            const qreal x = m_content.left() + element.rect.x() * kReportMmPerPixel;
            const qreal top = element.rect.y() * kReportMmPerPixel;
            qreal width = element.rect.width() > 0 ? element.rect.width() * kReportMmPerPixel
                                                   : m_bandWidth - element.rect.x() * kReportMmPerPixel;
            width = std::min(width, m_content.left() + m_bandWidth - x);
            Made m{element.rect.y(), {}};
            qreal extra = 0;
            if (element.kind == TReportElement::Kind::Picture) {
                const QRectF box(x, top, width, element.rect.height() * kReportMmPerPixel);
                m.items.append({box.top(), box.bottom(), TReportPicture{box, element.picture}});
            } else {
                const QString text = ElementText(element, row);
                const QStringList lines = element.wordWrap
                                              ? TReportFonts::Wrap(text, element.font, width)
                                              : QStringList{TReportFonts::Elide(text, element.font, width)};
                const qreal lineHeight = TReportFonts::LineHeight(element.font);
                for (int i = 0; i < lines.size(); ++i) {
                    const QRectF box(x, top + i * lineHeight, width, lineHeight);
                    m.items.append(
                        {box.top(), box.bottom(), TReportText{box, lines[i], element.font, element.color}});
                }
                const qreal nominal =
                    element.rect.height() > 0 ? element.rect.height() * kReportMmPerPixel : lineHeight;
                extra = std::max<qreal>(0, lines.size() * lineHeight - nominal);
            }
            qreal& rowMax = rowExtra[element.rect.y()];
            rowMax = std::max(rowMax, extra);
            made.append(std::move(m));
        }
        qreal totalExtra = 0;
        for (const auto& [top, extra] : rowExtra) totalExtra += extra;
        for (Made& m : made) {
            qreal shift = 0;
            for (const auto& [top, extra] : rowExtra) {
                if (top < m.designTop) shift += extra;
            }
            for (TBandItem& item : m.items) {
                item.top += shift;
                item.bottom += shift;
                moveItem(item.item, shift);
                prepared.items.append(std::move(item));
            }
        }
        std::stable_sort(prepared.items.begin(), prepared.items.end(),
                         [](const TBandItem& a, const TBandItem& b) { return a.top < b.top; });
        prepared.height = band.height * kReportMmPerPixel + totalExtra;
        return prepared;
    }

    void NewPage() {
        m_document.pages.append(TReportPage{});
        m_y = m_content.top();
        m_pageHasGroup = false;
        const bool header =
            m_report.pageHeader.enabled && (m_document.pages.size() > 1 || m_report.pageHeaderOnFirstPage);
        if (header) PutWhole(Prepare(m_report.pageHeader, -1));
        m_pageHasContent = false;
    }

    TReportPage& Page() { return m_document.pages.last(); }

    // Places a band that is never split: on the next page when it does not
    // fit in what is left of this one.
    void PlaceWhole(const TReportBand& band, int row) {
        TPreparedBand prepared = Prepare(band, row);
        if (m_y + prepared.height > m_content.bottom() + kEpsilon && m_pageHasContent) {
            NewPage();
            prepared = Prepare(band, row);  // system data of the new page
        }
        PutWhole(prepared);
    }

    void PutWhole(const TPreparedBand& prepared) {
        Put(prepared, {0, prepared.height, 0, static_cast<int>(prepared.items.size())}, true);
    }

    // Places a band row by row (a row: the items starting at the same
    // position), going on after the page header of a new page wherever the
    // next row does not fit. Each part after the first keeps the space the
    // band has above its first item.
    void PlaceSplit(const TPreparedBand& prepared) {
        const QList<TBandItem>& items = prepared.items;
        const qreal padding = items.isEmpty() ? 0 : items.first().top;
        TPart part{0, 0, 0, 0};
        for (int i = 0; i < items.size();) {
            int end = i;
            qreal rowBottom = items[i].bottom;
            while (end < items.size() && items[end].top <= items[i].top + kEpsilon) {
                rowBottom = std::max(rowBottom, items[end].bottom);
                ++end;
            }
            const bool fits = m_y + (rowBottom - part.from) <= m_content.bottom() + kEpsilon;
            if (!fits && (part.end > part.begin || m_pageHasContent)) {
                if (part.end > part.begin) {
                    part.to = items[i].top;
                    Put(prepared, part, false);
                }
                NewPage();
                part = {items[i].top - padding, 0, i, i};
            }
            part.end = end;
            i = end;
        }
        // The band's own height below its last row, as far as the page allows.
        part.to = std::max(part.from, std::min(prepared.height, part.from + (m_content.bottom() - m_y)));
        part.end = static_cast<int>(items.size());
        Put(prepared, part, true);
    }

    // A part of a prepared band: the span [from, to) of the band and its
    // items [begin, end).
    struct TPart {
        qreal from, to;
        int begin, end;
    };

    // Puts a part of a prepared band at the current position: the band's
    // colour under it, its items, its frame, and the bottom line when the
    // part ends the band (a frame's bottom side is that line).
    void Put(const TPreparedBand& prepared, const TPart& part, bool last) {
        const TReportBand& band = *prepared.band;
        const qreal dy = m_y - part.from;
        const QRectF area(m_content.left(), m_y, m_bandWidth, part.to - part.from);
        if (band.color.isValid()) Page().items.append(TReportFill{area, band.color});
        for (int i = part.begin; i < part.end; ++i) {
            TReportItem placed = prepared.items[i].item;
            moveItem(placed, dy);
            Page().items.append(std::move(placed));
        }
        const qreal frame = band.frameWidth * kReportMmPerPixel;
        if (frame > 0) {
            const QRectF r = area.adjusted(frame / 2, frame / 2, -frame / 2, -frame / 2);
            for (const QLineF& side :
                 {QLineF(r.topLeft(), r.topRight()), QLineF(r.topLeft(), r.bottomLeft()),
                  QLineF(r.topRight(), r.bottomRight()), QLineF(r.bottomLeft(), r.bottomRight())})
                Page().items.append(TReportLine{side, frame, Qt::SolidLine, Qt::black});
        } else if (last) {
            const qreal y = area.bottom() - kBottomLine / 2;
            Page().items.append(TReportLine{QLineF(area.left(), y, area.right(), y), kBottomLine,
                                            band.bottomLine, Qt::black});
        }
        m_y += part.to - part.from;
        m_pageHasContent = true;
    }

    const TReportTemplate& m_report;
    const TReportData& m_data;
    QDate m_printDate;
    TReportDocument m_document;
    QRectF m_content;
    qreal m_bandWidth = 0;
    qreal m_y = 0;
    bool m_pageHasGroup = false;
    bool m_pageHasContent = false;
};

}  // namespace

TReportDocument TReportLayout::Run(const TReportTemplate& report, const TReportData& data,
                                   const QDate& printDate) {
    return TLayouter(report, data, printDate).Run();
}

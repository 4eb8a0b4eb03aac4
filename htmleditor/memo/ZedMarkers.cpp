/*
 * Holds owned markers, each tied to a line number, and answers which line has a marker and which
 * image it draws. The memo keeps the numbers in step with its lines through MoveDown and MoveUp.
 * TZedMarkerList adds the image list the gutter draws from, and forgets that list once it is
 * freed.
 */
#include "htmleditor/memo/ZedMarkers.h"

#include <algorithm>

TZedMarker* TZedMarkers::Add()
{
    // Each marker is owned through unique_ptr, so the returned pointer stays valid until the
    // marker is deleted, removed or taken.
    m_items.push_back(std::make_unique<TZedMarker>());
    return m_items.back().get();
}

void TZedMarkers::Delete(int i)
{
    // An index outside 0..Count()-1 is ignored.
    if (i >= 0 && i < Count())
        m_items.erase(m_items.begin() + i);
}

bool TZedMarkers::MarkerBelowLine(int line) const
{
    return std::any_of(m_items.begin(), m_items.end(), [line](const auto& m) { return m->LineNumber > line; });
}

int TZedMarkers::ImageIndexOfLine(int line) const
{
    const TZedMarker* m = MarkerOfLine(line);
    return m ? m->ImageIndex : -1;
}

TZedMarker* TZedMarkers::MarkerOfLine(int line) const
{
    for (const auto& m : m_items)
        if (m->LineNumber == line)
            return m.get();
    return nullptr;
}

void TZedMarkers::MoveDown(int line)
{
    for (const auto& m : m_items)
        if (m->LineNumber >= line)
            ++m->LineNumber;
}

void TZedMarkers::MoveUp(int line)
{
    for (const auto& m : m_items)
        if (m->LineNumber >= line)
            --m->LineNumber;
}

bool TZedMarkers::RemoveFromLine(int line)
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->LineNumber == line) {
            m_items.erase(m_items.begin() + std::ptrdiff_t(i));
            return true;
        }
    return false;
}

std::unique_ptr<TZedMarker> TZedMarkers::TakeFromLine(int line)
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->LineNumber == line) {
            // Ownership moves to the caller before the erase, so the erase destroys only the
            // emptied slot.
            std::unique_ptr<TZedMarker> m = std::move(m_items[i]);
            m_items.erase(m_items.begin() + std::ptrdiff_t(i));
            return m;
        }
    return nullptr;
}

TZedMarkerList::~TZedMarkerList()
{
    if (m_images)
        m_images->RemoveFreeNotification(this);
}

void TZedMarkerList::SetMarkerImageList(tk::TImageList* images)
{
    if (m_images == images)
        return;
    if (m_images)
        m_images->RemoveFreeNotification(this);
    m_images = images;
    if (m_images)
        m_images->FreeNotification(this, [this](tk::TFreeNotifier*) { m_images = nullptr; });
}

int TZedMarkerList::DrawIndexOfLine(int line) const
{
    if (!m_markers.MarkerOnLine(line))
        return -1;
    // With UseDefaultMarkerImageIndex every marked line draws the same image, whatever each
    // marker's own ImageIndex.
    return UseDefaultMarkerImageIndex ? DefaultMarkerImageIndex : m_markers.ImageIndexOfLine(line);
}

#include "content_box.h"

#include "material_theme.h"

#include <QPainter>
#include <QVBoxLayout>

ContentBox::ContentBox(int padding, QWidget *parent) : QWidget(parent), m_padding(-1), m_layout(new QVBoxLayout(this))
{
    m_layout->setSpacing(0);
    setPadding(padding);
}

void ContentBox::setPadding(int padding)
{
    if (padding == m_padding)
        return;
    m_padding = padding;
    // The border takes its width inside the box, as the padding does.
    const int inset = padding + borderWidth;
    m_layout->setContentsMargins(inset, inset, inset, inset);
}

void ContentBox::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    if (m_content) {
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        m_layout->addWidget(content);
        content->show();
    }
}

void ContentBox::paintEvent(QPaintEvent *)
{
    using Role = MaterialTheme::ColorRole;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal half = borderWidth / 2.0;
    painter.setPen(QPen(MaterialTheme::color(Role::outline, 0.3), borderWidth));
    painter.setBrush(MaterialTheme::color(Role::surface));
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius - half, radius - half);
}

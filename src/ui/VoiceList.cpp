#include "ui/VoiceList.h"

#include <QComboBox>

int PreselectedVoicePosition(int count) {
    if (count <= 0) {
        return -1;
    }
    const int position = count >= 2 ? 2 : 1;
    return position < count ? position : -1;
}

void FillVoiceList(QComboBox* list, const QStringList& voices) {
    for (int i = 0; i < voices.size(); ++i) {
        list->addItem(QString::number(i));
        list->setItemData(i, voices.at(i), Qt::ToolTipRole); // which voice a number is
    }
    list->setCurrentIndex(PreselectedVoicePosition(static_cast<int>(voices.size())));
}

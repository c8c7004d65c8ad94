/*
 * Fills a voice combo box with one numbered entry per voice and that voice's text as its tooltip,
 * then preselects the position DefaultVoicePosition gives for the count.
 */
#include "ui/VoiceList.h"

#include "platform/Speech.h"

#include <QComboBox>

int PreselectedVoicePosition(int count) {
    return DefaultVoicePosition(count);
}

void FillVoiceList(QComboBox* list, const QStringList& voices) {
    for (int i = 0; i < voices.size(); ++i) {
        list->addItem(QString::number(i));
        list->setItemData(i, voices.at(i), Qt::ToolTipRole); // which voice a number is
    }
    // A -1 from the preselection leaves the list with no current item.
    list->setCurrentIndex(PreselectedVoicePosition(static_cast<int>(voices.size())));
}

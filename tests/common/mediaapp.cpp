// The page programs of audio and video: the audio edition, which holds the
// audio and the video pages.
#include "pageenv.h"

#include "products.h"
#include "widgets/audioTools/audioTools.h"
#include "widgets/videoTools/videoTools.h"

void pagetest::ensureApp()
{
    startApp(KaAudio::cls, [] {
        loadAudioTools();
        loadVideoTools();
    });
}

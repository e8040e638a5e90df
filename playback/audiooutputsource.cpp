/*
 * Gives the abstract device source its defaulted destructor outside the header.
 */
#include "playback/audiooutputsource.h"

namespace PetPlayback {

AudioOutputSource::~AudioOutputSource() = default;

} // namespace PetPlayback

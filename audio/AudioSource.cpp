/*
 * Gives the abstract source's virtual destructor its single out-of-line definition.
 */
#include "audio/AudioSource.h"

AudioSource::~AudioSource() = default;

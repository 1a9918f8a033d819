// espeak-ng 1.51 opens an audio device in espeak_Initialize even for
// synchronous output, where it never plays anything: PulseAudio (shared
// memory and a socket to the sound server), then ALSA or OSS devices opened
// for writing. The helper needs none of it, and its sandbox forbids all of
// it, so the executable provides the one audio library call espeak-ng makes
// there, and finds no device.

struct audio_object;

extern "C" __attribute__((visibility("default"))) audio_object *create_audio_device_object(const char *, const char *,
                                                                                           const char *) {
    return nullptr;
}

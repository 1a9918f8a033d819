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

// With espeak-ng's static archive there is no audio library at all: these
// are the rest of what espeak-ng may call on a device, never reached since
// there is none.
extern "C" {
int audio_object_open(audio_object *, int, unsigned, unsigned char) { return -1; }
void audio_object_close(audio_object *) {}
void audio_object_destroy(audio_object *) {}
int audio_object_write(audio_object *, const void *, unsigned long) { return -1; }
int audio_object_drain(audio_object *) { return 0; }
int audio_object_flush(audio_object *) { return 0; }
const char *audio_object_strerror(audio_object *, int) { return "no audio device"; }
}

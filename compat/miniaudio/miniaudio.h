/* Stands in for the miniaudio audio library: the calls the miniaudio audio
 * device makes, under the same names, over PulseAudio (compat/pulse).
 *
 * What differs from the library:
 * - one back end, ma_backend_pulseaudio; a context asked for others only
 *   (ma_backend_coreaudio) fails with MA_NO_BACKEND;
 * - device ids are PulseAudio names (`pulse`), device names are the
 *   descriptions users see; a source that monitors a sink is listed as a
 *   capture device named "Monitor of <sink>", as PulseAudio names it;
 * - formats s16 and f32 only; the device's "internal" rate and channels are
 *   the stream's (PulseAudio converts), its period size and count those the
 *   server granted;
 * - "rerouted" is PulseAudio's stream-moved event; no other notification is
 *   sent;
 * - the data callback gets whole periods of periodSizeInFrames frames on one
 *   thread per device; stopping or uninitialising a device from its own
 *   callbacks is refused.
 */
#ifndef ORV_COMPAT_MINIAUDIO_H
#define ORV_COMPAT_MINIAUDIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t ma_uint8;
typedef uint32_t ma_uint32;
typedef uint64_t ma_uint64;
typedef int32_t ma_int32;
typedef int64_t ma_int64;
typedef ma_uint32 ma_bool32;
#define MA_TRUE 1
#define MA_FALSE 0

typedef int ma_result;
#define MA_SUCCESS 0
#define MA_ERROR (-1)
#define MA_INVALID_ARGS (-2)
#define MA_INVALID_OPERATION (-3)
#define MA_OUT_OF_MEMORY (-4)
#define MA_NO_BACKEND (-203)
#define MA_NO_DEVICE (-104)
#define MA_FAILED_TO_INIT_BACKEND (-300)
#define MA_FAILED_TO_OPEN_BACKEND_DEVICE (-301)
#define MA_FAILED_TO_START_BACKEND_DEVICE (-302)

#define MA_LOG_LEVEL_DEBUG 4
#define MA_LOG_LEVEL_INFO 3
#define MA_LOG_LEVEL_WARNING 2
#define MA_LOG_LEVEL_ERROR 1

#define MA_MAX_LOG_CALLBACKS 4
#define MA_MAX_DEVICE_NAME_LENGTH 255

/* Only PulseAudio is offered; CoreAudio is named for callers that ask. */
typedef enum ma_backend { ma_backend_coreaudio = 2, ma_backend_pulseaudio = 4 } ma_backend;

typedef enum ma_format { ma_format_unknown = 0, ma_format_s16 = 2, ma_format_f32 = 5 } ma_format;

typedef enum ma_device_type {
    ma_device_type_playback = 1,
    ma_device_type_capture = 2,
} ma_device_type;

typedef enum ma_device_state {
    ma_device_state_uninitialized = 0,
    ma_device_state_stopped = 1,
    ma_device_state_started = 2,
    ma_device_state_starting = 3,
    ma_device_state_stopping = 4,
} ma_device_state;

typedef enum ma_performance_profile {
    ma_performance_profile_low_latency = 0,
    ma_performance_profile_conservative = 1,
} ma_performance_profile;

typedef enum ma_device_notification_type {
    ma_device_notification_type_started = 0,
    ma_device_notification_type_stopped = 1,
    ma_device_notification_type_rerouted = 2,
} ma_device_notification_type;

typedef void (*ma_log_callback_proc)(void* pUserData, ma_uint32 level, const char* pMessage);

typedef struct ma_log_callback {
    ma_log_callback_proc onLog;
    void* pUserData;
} ma_log_callback;

typedef struct ma_log {
    ma_log_callback callbacks[MA_MAX_LOG_CALLBACKS];
    ma_uint32 callbackCount;
} ma_log;

typedef union ma_device_id {
    char pulse[256];
} ma_device_id;

typedef struct ma_device_info {
    ma_device_id id;
    char name[MA_MAX_DEVICE_NAME_LENGTH + 1];
    ma_bool32 isDefault;
} ma_device_info;

typedef struct ma_context_config {
    void* pUserData;
} ma_context_config;

struct ma_context_state;
typedef struct ma_context {
    ma_backend backend;
    ma_log log;
    struct ma_context_state* pState;
} ma_context;

struct ma_device;
typedef void (*ma_device_data_proc)(struct ma_device* pDevice, void* pOutput, const void* pInput,
                                    ma_uint32 frameCount);

typedef struct ma_device_notification {
    struct ma_device* pDevice;
    ma_device_notification_type type;
} ma_device_notification;

typedef void (*ma_device_notification_proc)(const ma_device_notification* pNotification);

typedef struct ma_device_config {
    ma_device_type deviceType;
    ma_uint32 sampleRate;
    ma_uint32 periodSizeInFrames;
    ma_uint32 periodSizeInMilliseconds;
    ma_uint32 periods;
    ma_performance_profile performanceProfile;
    ma_device_data_proc dataCallback;
    ma_device_notification_proc notificationCallback;
    void* pUserData;
    struct {
        const ma_device_id* pDeviceID;
        ma_format format;
        ma_uint32 channels;
    } playback, capture;
} ma_device_config;

struct ma_device_state_block;
/* Plain data: a zero-filled structure is an uninitialised device. */
typedef struct ma_device {
    ma_context* pContext;
    ma_device_type type;
    ma_uint32 sampleRate;
    ma_uint32 state; /* ma_device_state, read with ma_device_get_state */
    void* pUserData;
    ma_device_data_proc onData;
    ma_device_notification_proc onNotification;
    struct {
        char name[MA_MAX_DEVICE_NAME_LENGTH + 1];
        ma_format format;
        ma_uint32 channels;
        ma_uint32 internalSampleRate;
        ma_uint32 internalChannels;
        ma_uint32 internalPeriodSizeInFrames;
        ma_uint32 internalPeriods;
    } playback, capture;
    struct ma_device_state_block* pState;
} ma_device;

ma_context_config ma_context_config_init(void);
ma_result ma_context_init(const ma_backend backends[], ma_uint32 backendCount, const ma_context_config* pConfig,
                          ma_context* pContext);
ma_result ma_context_uninit(ma_context* pContext);
ma_log* ma_context_get_log(ma_context* pContext);
/* Pointers into the context, valid until the next call on it. */
ma_result ma_context_get_devices(ma_context* pContext, ma_device_info** ppPlaybackDeviceInfos,
                                 ma_uint32* pPlaybackDeviceCount, ma_device_info** ppCaptureDeviceInfos,
                                 ma_uint32* pCaptureDeviceCount);

ma_log_callback ma_log_callback_init(ma_log_callback_proc onLog, void* pUserData);
ma_result ma_log_register_callback(ma_log* pLog, ma_log_callback callback);
ma_result ma_log_post(ma_log* pLog, ma_uint32 level, const char* pMessage);

ma_device_config ma_device_config_init(ma_device_type deviceType);
ma_result ma_device_init(ma_context* pContext, const ma_device_config* pConfig, ma_device* pDevice);
ma_result ma_device_start(ma_device* pDevice);
ma_result ma_device_stop(ma_device* pDevice);
ma_device_state ma_device_get_state(const ma_device* pDevice);
void ma_device_uninit(ma_device* pDevice);

/* This stand-in's own addition (the library has no such call): the device's
 * latency as the audio server last reported it while running (playback:
 * from the data callback until heard; capture: from the source until the
 * data callback), in microseconds; -1 while unknown. */
ma_int64 orv_ma_device_get_latency_us(const ma_device* pDevice);
/* Also the stand-in's own: capture frames dropped since the device was
 * initialised because the data callback fell behind by more than its
 * bound (the periods of the buffer), oldest first; 0 for playback. */
ma_uint64 orv_ma_device_get_dropped_frames(const ma_device* pDevice);
/* Also the stand-in's own: playback frames whose time passed while the
 * device ran dry (the data callback came late), since it was initialised.
 * The device plays on through them, as hardware does, and the data
 * callback is not asked for them; 0 for capture. */
ma_uint64 orv_ma_device_get_skipped_frames(const ma_device* pDevice);

#ifdef __cplusplus
}
#endif

#endif

#pragma once
// Every header of the foundation layer.

#include "platform/foundation/base64.h"
#include "platform/foundation/bundle_info.h"
#include "platform/foundation/bytes.h"
#include "platform/foundation/civil_time.h"
#include "platform/foundation/crypto.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/file_handle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/host_info.h"
#include "platform/foundation/http_date.h"
#include "platform/foundation/input_stream.h"
#include "platform/foundation/mapped_file.h"
#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_components.h"
#include "platform/foundation/uuid.h"

#!/usr/bin/env bash
# Runs a Windows test program under Wine with the host's Vulkan validation layer over its
# instances:
#
#     scripts/wine-vulkan-validation.sh EMULATOR... PROGRAM.exe [ARGUMENTS...]
#
# Wine's vulkan-1.dll lists no layers and refuses an instance that asks for one; the host's Vulkan
# loader under it still enables the layers its own environment names. That environment is fixed
# when Wine starts (Wine keeps the VK_ variables out of the program's environment, and what the
# program sets reaches only its own), so it is made here: the layer on, its settings file in a
# fresh folder, Mesa's lavapipe as the device where no ICD is named, as the Linux test kit does. The
# program learns the folder from VAELO_VALIDATION_FOLDER (its own path, on Wine's Z: drive) and
# VAELO_VALIDATION_HOST_FOLDER (the host's path, for the log files its settings name); it writes
# the settings before its first instance. Instances made before that log into the folder's
# before-set-up.log, which no test reads.
#
# The folder is removed afterwards unless a log in it has messages (a failed test keeps them).
set -euo pipefail

folder=$(mktemp -d "${TMPDIR:-/tmp}/vaelo_vulkan_validation_XXXXXX")
cat >"$folder/vk_layer_settings.txt" <<EOF
khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG
khronos_validation.report_flags = error,warn
khronos_validation.log_filename = $folder/before-set-up.log
EOF
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
export VK_LAYER_SETTINGS_PATH=$folder/vk_layer_settings.txt
export VAELO_VALIDATION_HOST_FOLDER=$folder
export VAELO_VALIDATION_FOLDER="Z:${folder//\//\\}"
if [ -z "${VK_ICD_FILENAMES:-}" ] && [ -z "${VK_DRIVER_FILES:-}" ]; then
    for icd in /usr/share/vulkan/icd.d/lvp_icd*.json; do
        [ -e "$icd" ] && export VK_ICD_FILENAMES=$icd
        break
    done
fi
# Mesa's window-system code complains on the error stream about a missing runtime folder.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$folder}

status=0
"$@" || status=$?
if [ -z "$(find "$folder" -name 'validation-*.log' -size +0 -print -quit)" ]; then
    rm -rf "$folder"
fi
exit "$status"

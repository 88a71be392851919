# The documents and value logic under the store's operations: the history and draft
# documents, message paging, rendering with its key cache, payloads and the outgoing queue.
add_library(nerio_store_model STATIC
    ${CMAKE_CURRENT_LIST_DIR}/draft_document.cpp ${CMAKE_CURRENT_LIST_DIR}/draft_document.h
    ${CMAKE_CURRENT_LIST_DIR}/history_document.cpp ${CMAKE_CURRENT_LIST_DIR}/history_document.h
    ${CMAKE_CURRENT_LIST_DIR}/message_rendering.cpp ${CMAKE_CURRENT_LIST_DIR}/message_rendering.h
    ${CMAKE_CURRENT_LIST_DIR}/message_sync.cpp ${CMAKE_CURRENT_LIST_DIR}/message_sync.h
    ${CMAKE_CURRENT_LIST_DIR}/outbox.cpp ${CMAKE_CURRENT_LIST_DIR}/outbox.h
    ${CMAKE_CURRENT_LIST_DIR}/payloads.cpp ${CMAKE_CURRENT_LIST_DIR}/payloads.h
    ${CMAKE_CURRENT_LIST_DIR}/wrapping_key_cache.cpp ${CMAKE_CURRENT_LIST_DIR}/wrapping_key_cache.h
)
nerio_target_defaults(nerio_store_model)
target_include_directories(nerio_store_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nerio_store_model
    PUBLIC nerio_core nerio_api nerio_message_crypto
    PRIVATE nerio_crypto_box)

#pragma once

#include <asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Executor.h"

namespace ulvano {

// A few named threads for blocking jobs (child processes, blocking socket queries, USB
// scans), so that no serial queue that frames need ever waits on them.
class WorkerPool final : public Executor {
public:
    WorkerPool(std::string label, unsigned threadCount);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process-wide pool ("com.ulvano.worker").
    static WorkerPool& shared();

    void post(Job job) override;
    bool isCurrent() const override;

    // Jobs already posted still run; later ones are dropped; every thread is joined.
    void stop();

private:
    std::string label_;
    asio::io_context io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> threadIDs_;
    std::mutex joinMutex_;
};

}  // namespace ulvano

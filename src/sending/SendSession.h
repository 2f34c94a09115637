#pragma once

class SendPipeline;

// The session control above the send pipeline, handed to it by the composition root: it
// routes its session steps and the gateway's answers to the pipeline.
class SendSession {
public:
    virtual void attachSendPipeline(SendPipeline &pipeline) = 0;

protected:
    ~SendSession() = default;
};

#include "text_parser.h"

#include <memory>

TextParser::TextParser(poster post) : post_(std::move(post)), thread_([this] { run(); }) {}

TextParser::~TextParser()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		ending_ = true;
	}
	changed_.notify_all();
	thread_.join();
}

void TextParser::parse(std::string text, done_handler done)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		jobs_.push_back(Job{std::move(text), std::move(done)});
	}
	changed_.notify_all();
}

void TextParser::run()
{
	for (;;) {
		Job job;
		{
			std::unique_lock<std::mutex> lock(mutex_);
			changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
			if (ending_)
				return;
			job = std::move(jobs_.front());
			jobs_.pop_front();
		}
		auto message = std::make_shared<TextMessage>(classify_text_message(job.text));
		job.text = std::string();
		post_([message, done = std::move(job.done)] { done(*message); });
	}
}

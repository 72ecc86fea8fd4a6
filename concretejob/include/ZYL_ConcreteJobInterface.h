/* The interface between a provider that runs long jobs and the job provider that serves
 * them as "ZYL_ConcreteJob" objects.
 *
 * A provider registers a job with create_job_instance(). From then on the job provider
 * serves the job's object under the returned InstanceID; for its state it loads libPath and
 * calls update_handler_name, and when the object is deleted it calls cleanup_handler_name,
 * both with the InstanceID. Plain C so that providers in either language can share it. */
#ifndef ZYL_CONCRETEJOBINTERFACE_H
#define ZYL_CONCRETEJOBINTERFACE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the InstanceID buffer, terminating zero included. */
#define CONCRETEJOB_INSTANCEID_SIZE 40
#define CONCRETEJOB_FIELD_SIZE      256

typedef struct _ConcreteJob_entry {
    char job_type_id[CONCRETEJOB_FIELD_SIZE];          /* kind of job */
    char libPath[CONCRETEJOB_FIELD_SIZE];              /* library answering for the job */
    char update_handler_name[CONCRETEJOB_FIELD_SIZE];  /* its status function */
    char cleanup_handler_name[CONCRETEJOB_FIELD_SIZE]; /* its clean-up function */
} ConcreteJob_entry;

/* Job states as CIM_ConcreteJob.JobState reads them. */
enum ConcreteJob_state { JOB_NEW = 2, JOB_RUNNING = 4, JOB_COMPLETED = 7, JOB_EXCEPTION = 10 };

/* Status function named by update_handler_name: 0 with both outputs filled, non-zero
 * when no state is known (the outputs are then left untouched). */
typedef int (*ConcreteJob_status_fn)(char *ID, int *nJobState, char *strJobStatus,
                                     int nSizeOfJobStatus);
/* Clean-up function named by cleanup_handler_name: 0 when the job's traces were removed. */
typedef int (*ConcreteJob_cleanup_fn)(char *ID);

/* Registers a job. instanceID is a buffer of `size` bytes (at least
 * CONCRETEJOB_INSTANCEID_SIZE). 0 when the job exists: instanceID then holds its
 * zero-terminated InstanceID, a text whose job number follows its first '-'. Any other
 * result means no job was made. */
typedef int (*ConcreteJob_create_fn)(char *instanceID, int size, ConcreteJob_entry *entry);
int create_job_instance(char *instanceID, int size, ConcreteJob_entry *entry);

/* Serves again a job whose process ended (a crash): the job keeps its InstanceID and its state
 * is read as for any other job. Numbers handed out later are above its number. 0 when the job
 * is served (also when it already was); any other result when the record or InstanceID is
 * unusable. */
typedef int (*ConcreteJob_restore_fn)(const char *instanceID, ConcreteJob_entry *entry);
int restore_job_instance(const char *instanceID, ConcreteJob_entry *entry);

#ifdef __cplusplus
}
#endif

#endif
